/*
 * Holds one XML document at a time, fetched over the network or given as bytes, and answers XPath
 * selections on it. A started load ends in onDownloadFinished, which hands the data to parse,
 * while loadXml calls parse directly; both then report Completed, with either a document or a
 * filled error record. The selections share one XPath context that parse creates. Node pointers
 * they return belong to the document and must not be used once a new load, a failure or
 * destruction has cleared it.
 */
#include "XmlDocument.h"

#include "CoreFault.h"

#include <JacketeerCore/Download.h>

#include <QUrl>

#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

namespace JacketeerCore {

namespace {

// Carries the refusal and its position from refuseDoctype back to parse by way of the parser
// context's _private pointer.
struct DoctypeGuard {
    bool refused = false;
    int line = 0;
    int column = 0;
};

// Service answers never carry a document type declaration; refusing it keeps entity
// definitions (external files, expansion bombs) out of the parser altogether.
void refuseDoctype(void* userData, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* context = static_cast<xmlParserCtxtPtr>(userData);
    auto* guard = static_cast<DoctypeGuard*>(context->_private);
    guard->refused = true;
    if (context->input) {
        guard->line = context->input->line;
        guard->column = context->input->col;
    }
    xmlStopParser(context);
}

// The character offset (counted in UTF-8 characters) of a line and column in the body, never past
// its end.
qint32 characterOffset(const QByteArray& body, int line, int column)
{
    qint32 offset = 0;
    qint32 characters = 0;
    int currentLine = 1;
    for (qsizetype i = 0; i < body.size(); ++i) {
        // A byte of the form 10xxxxxx continues a UTF-8 character already counted.
        if ((body.at(i) & 0xC0) == 0x80)
            continue;
        ++characters;
        if (currentLine < line) {
            ++offset;
            if (body.at(i) == '\n')
                ++currentLine;
        }
    }
    return qMin(offset + qMax(0, column - 1), characters);
}

// The offset of the first start tag with more than `limit` attributes (namespace declarations
// included), or -1. One linear pass, so the parser never sees such a tag.
qsizetype tagWithTooManyAttributes(const QByteArray& body, int limit)
{
    const char* const begin = body.constData();
    const char* const end = begin + body.size();
    // Without a terminator this returns the end, which stops the scan and leaves the unclosed
    // construct for the parser to report.
    const auto skipPast = [end](const char* from, std::string_view terminator) {
        const char* found = std::search(from, end, terminator.begin(), terminator.end());
        return found == end ? end : found + terminator.size();
    };
    const auto startsWith = [end](const char* at, std::string_view text) {
        return std::string_view(at, size_t(end - at)).substr(0, text.size()) == text;
    };
    const char* p = begin;
    while ((p = static_cast<const char*>(memchr(p, '<', size_t(end - p))))) {
        const char next = p + 1 < end ? p[1] : 0;
        // Comments, CDATA sections and processing instructions are skipped whole, since a '<' or
        // '=' inside them is no markup. Other declarations are merely stepped over; the parser
        // deals with them.
        if (next == '!') {
            if (startsWith(p, "<!--"))
                p = skipPast(p + 4, "-->");
            else if (startsWith(p, "<![CDATA["))
                p = skipPast(p + 9, "]]>");
            else
                p += 2;
        } else if (next == '?') {
            p = skipPast(p + 2, "?>");
        } else if (next == '/') {
            p += 2;
        } else {
            const char* const tag = p;
            // Attributes are counted by the '=' signs outside quotes. A tag with x="1=2" and
            // y="a>b" counts two: the quoted '=' is ignored and the quoted '>' does not end the
            // tag.
            int attributes = 0;
            char quote = 0;
            for (++p; p < end; ++p) {
                const char c = *p;
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++attributes > limit)
                        return tag - begin;
                } else if (c == '>') {
                    break;
                }
            }
        }
        if (p >= end)
            break;
    }
    return -1;
}

} // namespace

NodeList::NodeList(xmlXPathObjectPtr result)
    : m_result(result)
{
}

NodeList::~NodeList()
{
    xmlXPathFreeObject(m_result);
}

// The source is left with null, so the result is freed once, by the list that now owns it.
NodeList::NodeList(NodeList&& other) noexcept
    : m_result(std::exchange(other.m_result, nullptr))
{
}

int NodeList::length() const
{
    // XPath may report an empty selection with no node set at all, hence the second check.
    return m_result && m_result->nodesetval ? m_result->nodesetval->nodeNr : 0;
}

xmlNodePtr NodeList::item(int index) const
{
    return index >= 0 && index < length() ? m_result->nodesetval->nodeTab[index] : nullptr;
}

XmlDocument::XmlDocument(QObject* parent)
    : QObject(parent)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
}

XmlDocument::~XmlDocument()
{
    delete m_download;
    clearDocument();
}

// Takes effect at the next parse, which registers the pair with its new XPath context; a document
// already loaded keeps the pair it was parsed with.
void XmlDocument::setSelectionNamespace(const QByteArray& prefix, const QByteArray& uri)
{
    m_prefix = prefix;
    m_namespaceUri = uri;
}

void XmlDocument::startOver(const QByteArray& address, const QString& shownAddress)
{
    // Ending a running transfer leads through onDownloadFinished, so Completed is reported for the
    // old load before the new address and a fresh error record are set.
    abort();
    delete m_download;
    clearDocument();
    m_address = address;
    m_parseError = XMLParseError();
    m_parseError.m_url = shownAddress;
}

bool XmlDocument::load(const QByteArray& address, const QString& shownAddress)
{
    startOver(address, shownAddress);
    DownloadRequest request;
    // Strict mode makes a malformed address an invalid URL, which Download refuses in its
    // constructor.
    request.url = QUrl::fromEncoded(address, QUrl::StrictMode);
    request.limits = m_limits;
    m_download = new Download(request, nullptr, this);
    // A refused address is reported by the return value and the error record alone: no signal is
    // connected yet, and deleting the download drops its queued one.
    if (m_download->isFinished()) {
        failTransfer(m_download->result().errorCode, m_download->result().errorText);
        delete m_download;
        return false;
    }
    connect(m_download, &Download::receiving, this, [this] { setReadyState(Interactive); });
    connect(m_download, &Download::finished, this, &XmlDocument::onDownloadFinished);
    setReadyState(Loading);
    return true;
}

void XmlDocument::loadXml(const QByteArray& body, const QByteArray& address)
{
    startOver(address, QString::fromUtf8(address));
    parse(body);
    setReadyState(Completed);
}

void XmlDocument::abort()
{
    if (m_download)
        m_download->abort();
}

void XmlDocument::onDownloadFinished()
{
    // Cleared before any signal goes out, because a slot on readyStateChanged may start another
    // load. That load would otherwise abort and delete the download whose signal is still running.
    Download* download = m_download;
    m_download = nullptr;
    // Released once its signal has returned.
    download->deleteLater();
    if (download->result().succeeded())
        parse(download->takeData());
    else
        failTransfer(download->result().errorCode, download->result().errorText);
    setReadyState(Completed);
}

void XmlDocument::failTransfer(qint32 code, const QString& reason)
{
    // Without this, selections after a failed transfer would still find the previous answer's
    // nodes.
    clearDocument();
    m_parseError.m_errorCode = code;
    m_parseError.m_reason = reason;
}

void XmlDocument::parse(const QByteArray& body)
{
    clearDocument();
    if (const qsizetype offset = tagWithTooManyAttributes(body, MaxAttributesPerElement); offset >= 0) {
        m_parseError.m_errorCode = TooManyAttributes;
        m_parseError.m_reason =
            QStringLiteral("An element carries more than %1 attributes.").arg(MaxAttributesPerElement);
        // The '<' of the tag, its character in the line counted like characterOffset counts.
        const QByteArray before = body.first(offset);
        const QByteArray lineStart = before.sliced(before.lastIndexOf('\n') + 1);
        const auto characters = std::count_if(lineStart.begin(), lineStart.end(),
                                              [](char c) { return (c & 0xC0) != 0x80; });
        setErrorPosition(body, int(before.count('\n')) + 1, int(characters) + 1);
        return;
    }
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) {
        failTransfer(DownloadResult::TooLargeCode, QStringLiteral("Out of memory."));
        return;
    }
    DoctypeGuard guard;
    context->_private = &guard;
    // The parser calls this hook after the declaration's name and external identifiers but before
    // the internal subset, so stopping there keeps entity declarations unread.
    context->sax->internalSubset = refuseDoctype;

    // NONET and nothing else: no entity substitution (NOENT), no DTD loading, no size lifting (HUGE).
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;
    xmlDocPtr document = xmlCtxtReadMemory(context, body.constData(), int(body.size()), m_address.constData(),
                                           nullptr, options);
    if (guard.refused || !context->wellFormed || !document) {
        if (document)
            xmlFreeDoc(document);
        // Checked first because the forced stop also leaves the context not well formed and would
        // otherwise be reported as a syntax error.
        if (guard.refused) {
            m_parseError.m_errorCode = DoctypeRefused;
            m_parseError.m_reason = QStringLiteral("A document type declaration is not allowed.");
            setErrorPosition(body, guard.line, guard.column);
        } else {
            // The error belongs to the parser context, so its text and position are copied out
            // before the context is freed.
            const xmlError* error = xmlCtxtGetLastError(context);
            m_parseError.m_errorCode = error && error->code ? error->code : XML_ERR_DOCUMENT_EMPTY;
            m_parseError.m_reason = error && error->message ? QString::fromUtf8(error->message).trimmed()
                                                            : QStringLiteral("The document is empty.");
            // For parser errors libxml2 keeps the column in int2.
            setErrorPosition(body, error ? error->line : 0, error ? error->int2 : 0);
        }
        xmlFreeParserCtxt(context);
        return;
    }
    xmlFreeParserCtxt(context);

    m_document = document;
    // XPath 1.0 has no default namespace: elements in a namespace match by name only through a
    // registered prefix. If the context cannot be created, evaluate reports it as out of memory.
    m_xpath = xmlXPathNewContext(m_document);
    if (m_xpath && !m_prefix.isEmpty())
        xmlXPathRegisterNs(m_xpath, reinterpret_cast<const xmlChar*>(m_prefix.constData()),
                           reinterpret_cast<const xmlChar*>(m_namespaceUri.constData()));
}

// Line and character in the line count from 1, the absolute position from 0. A line or character
// the parser gives as negative is unknown and reads 0, as in a record without an error; the
// absolute position then stays at the start of the known line, and never lies past the body's end.
void XmlDocument::setErrorPosition(const QByteArray& body, int line, int linepos)
{
    m_parseError.m_line = qMax(0, line);
    m_parseError.m_linepos = qMax(0, linepos);
    m_parseError.m_filepos = characterOffset(body, m_parseError.m_line, m_parseError.m_linepos);
}

void XmlDocument::clearDocument()
{
    // The XPath context refers to the document, so it goes first. Both pointers are then reset,
    // which makes a repeated call harmless.
    if (m_xpath)
        xmlXPathFreeContext(m_xpath);
    if (m_document)
        xmlFreeDoc(m_document);
    m_xpath = nullptr;
    m_document = nullptr;
}

void XmlDocument::setReadyState(ReadyState state)
{
    // Stored before the signal, so that a slot asking for the state sees the new one.
    m_readyState = state;
    Q_EMIT readyStateChanged(state);
}

// The same few expressions run for every item of every page: compile each once.
xmlXPathCompExprPtr XmlDocument::compiledExpression(const char* xpath) const
{
    auto found = m_compiled.find(std::string_view(xpath));
    if (found == m_compiled.end()) {
        // An expression that fails to compile is kept as null, so evaluate throws each time it is
        // used without compiling it again.
        found =
            m_compiled
                .emplace(xpath, CompiledExpression(xmlXPathCompile(reinterpret_cast<const xmlChar*>(xpath))))
                .first;
    }
    return found->second.get();
}

xmlXPathObjectPtr XmlDocument::evaluate(const char* xpath, xmlNodePtr context) const
{
    // NodeList takes this null for an empty list, so selectSingleNode returns null both without a
    // document and without a match.
    if (!m_document)
        return nullptr;
    if (!m_xpath)
        throw CoreFault{FaultNumber::OutOfMemory, QStringLiteral("Out of memory."),
                        QStringLiteral("XmlDocument")};
    // Without a context node, relative paths start at the document itself. The shared context is
    // changed even though the method is const, so one object must not evaluate on two threads at
    // once.
    m_xpath->node = context ? context : reinterpret_cast<xmlNodePtr>(m_document);
    xmlXPathObjectPtr result = nullptr;
    if (const xmlXPathCompExprPtr compiled = compiledExpression(xpath))
        result = xmlXPathCompiledEval(compiled, m_xpath);
    // An expression such as count(x) yields a number and is refused like a failed evaluation. The
    // source XmlDocument differs from projectName(), so runtimeErrorFor adds no operation name.
    if (!result || result->type != XPATH_NODESET) {
        xmlXPathFreeObject(result);
        throw CoreFault{-1,
                        QStringLiteral("The selection \"%1\" cannot be evaluated.").arg(QLatin1String(xpath)),
                        QStringLiteral("XmlDocument")};
    }
    return result;
}

xmlNodePtr XmlDocument::selectSingleNode(const char* xpath, xmlNodePtr context) const
{
    const NodeList nodes(evaluate(xpath, context));
    return nodes.item(0);
}

std::optional<NodeList> XmlDocument::selectNodes(const char* xpath, xmlNodePtr context) const
{
    // No value means no document is loaded; an empty list means that nothing matched.
    if (!m_document)
        return std::nullopt;
    return NodeList(evaluate(xpath, context));
}

QString XmlDocument::text(xmlNodePtr node)
{
    // Gathers the text of the node and its descendants in a new buffer, which has to be released
    // with xmlFree.
    xmlChar* content = xmlNodeGetContent(node);
    QString result = QString::fromUtf8(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return result;
}

} // namespace JacketeerCore
