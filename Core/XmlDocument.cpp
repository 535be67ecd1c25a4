#include "XmlDocument.h"

#include "CoreFault.h"
#include "ServiceConfig.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

#include <mutex>

namespace JacketeerCore {

namespace {

XmlDocument::TransferLimits g_limits;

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

QString tooLargeReason()
{
    return QStringLiteral("The response is larger than %1 bytes.").arg(g_limits.maxBodyBytes);
}

// The character offset (counted in UTF-8 characters) of a line and column in the body.
qint32 characterOffset(const QByteArray& body, int line, int column)
{
    qint32 offset = 0;
    int currentLine = 1;
    qsizetype i = 0;
    for (; i < body.size() && currentLine < line; ++i) {
        if ((body.at(i) & 0xC0) != 0x80)
            ++offset;
        if (body.at(i) == '\n')
            ++currentLine;
    }
    return offset + qMax(0, column - 1);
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

NodeList::NodeList(NodeList&& other) noexcept
    : m_result(std::exchange(other.m_result, nullptr))
{
}

int NodeList::length() const
{
    return m_result && m_result->nodesetval ? m_result->nodesetval->nodeNr : 0;
}

xmlNodePtr NodeList::item(int index) const
{
    return index >= 0 && index < length() ? m_result->nodesetval->nodeTab[index] : nullptr;
}

XmlDocument::TransferLimits XmlDocument::transferLimits()
{
    return g_limits;
}

void XmlDocument::setTransferLimits(const TransferLimits& limits)
{
    g_limits = limits;
}

XmlDocument::XmlDocument(QObject* parent)
    : QObject(parent)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        if (m_reply)
            abortTransfer(AbortReason::TimedOut);
    });
}

XmlDocument::~XmlDocument()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply;
    }
    clearDocument();
}

void XmlDocument::setSelectionNamespace(const QByteArray& prefix, const QByteArray& uri)
{
    m_prefix = prefix;
    m_namespaceUri = uri;
}

QNetworkAccessManager* XmlDocument::network()
{
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return m_network.get();
}

void XmlDocument::startOver(const QByteArray& address)
{
    abort();
    clearDocument();
    m_body.clear();
    m_address = address;
    m_parseError = XMLParseError();
    m_parseError.m_url = maskSubscriptionId(QString::fromUtf8(address));
    m_abortReason = AbortReason::None;
}

bool XmlDocument::load(const QByteArray& address)
{
    startOver(address);
    const QUrl url = QUrl::fromEncoded(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        failTransfer(InvalidAddress, QStringLiteral("The address is not a valid http or https address."));
        return false;
    }

    setReadyState(Loading);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Jacketeer/%1").arg(QCoreApplication::applicationVersion()));
    m_reply = network()->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &XmlDocument::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &XmlDocument::onFinished);
    m_stallTimer.start(g_limits.stallTimeoutMs);
    return true;
}

void XmlDocument::loadXml(const QByteArray& body, const QByteArray& address)
{
    startOver(address);
    parse(body);
    setReadyState(Completed);
}

void XmlDocument::abort()
{
    if (m_reply)
        abortTransfer(AbortReason::Cancelled);
}

void XmlDocument::abortTransfer(AbortReason reason)
{
    m_abortReason = reason;
    // Qt reports every abort as a cancel; the reason recorded above tells them apart.
    m_reply->abort();
}

void XmlDocument::onReadyRead()
{
    if (!m_reply || m_abortReason != AbortReason::None)
        return;
    m_stallTimer.start(g_limits.stallTimeoutMs);
    const qint64 declared = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (declared > g_limits.maxBodyBytes ||
        m_body.size() + m_reply->bytesAvailable() > g_limits.maxBodyBytes) {
        abortTransfer(AbortReason::TooLarge);
        return;
    }
    m_body += m_reply->readAll();
    if (m_readyState != Interactive)
        setReadyState(Interactive);
}

void XmlDocument::onFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    m_stallTimer.stop();
    m_reply = nullptr;
    reply->deleteLater();
    reply->disconnect(this);

    switch (m_abortReason) {
    case AbortReason::Cancelled:
        failTransfer(Aborted, QStringLiteral("The download was cancelled."));
        break;
    case AbortReason::TimedOut:
        failTransfer(TimedOut,
                     QStringLiteral("No data arrived for %1 seconds.").arg(g_limits.stallTimeoutMs / 1000.0));
        break;
    case AbortReason::TooLarge:
        failTransfer(TooLarge, tooLargeReason());
        break;
    case AbortReason::None:
        if (reply->error() != QNetworkReply::NoError) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            failTransfer(DownloadFailed,
                         status != 0 ? QStringLiteral("The server answered with HTTP status %1.").arg(status)
                                     : reply->errorString());
        } else {
            m_body += reply->readAll();
            if (m_body.size() > g_limits.maxBodyBytes)
                failTransfer(TooLarge, tooLargeReason());
            else
                parse(m_body);
        }
        break;
    }
    m_body.clear();
    setReadyState(Completed);
}

void XmlDocument::failTransfer(qint32 code, const QString& reason)
{
    clearDocument();
    m_parseError.m_errorCode = code;
    m_parseError.m_reason = reason;
}

void XmlDocument::parse(const QByteArray& body)
{
    clearDocument();
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) {
        failTransfer(TooLarge, QStringLiteral("Out of memory."));
        return;
    }
    DoctypeGuard guard;
    context->_private = &guard;
    context->sax->internalSubset = refuseDoctype;

    // NONET and nothing else: no entity substitution (NOENT), no DTD loading, no size lifting (HUGE).
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;
    xmlDocPtr document = xmlCtxtReadMemory(context, body.constData(), int(body.size()), m_address.constData(),
                                           nullptr, options);
    if (guard.refused || !context->wellFormed || !document) {
        if (document)
            xmlFreeDoc(document);
        if (guard.refused) {
            m_parseError.m_errorCode = DoctypeRefused;
            m_parseError.m_reason = QStringLiteral("A document type declaration is not allowed.");
            m_parseError.m_line = guard.line;
            m_parseError.m_linepos = guard.column;
        } else {
            const xmlError* error = xmlCtxtGetLastError(context);
            m_parseError.m_errorCode = error && error->code ? error->code : XML_ERR_DOCUMENT_EMPTY;
            m_parseError.m_reason = error && error->message ? QString::fromUtf8(error->message).trimmed()
                                                            : QStringLiteral("The document is empty.");
            m_parseError.m_line = error ? error->line : 0;
            m_parseError.m_linepos = error ? error->int2 : 0;
        }
        m_parseError.m_filepos = characterOffset(body, m_parseError.m_line, m_parseError.m_linepos);
        xmlFreeParserCtxt(context);
        return;
    }
    xmlFreeParserCtxt(context);

    m_document = document;
    m_xpath = xmlXPathNewContext(m_document);
    if (m_xpath && !m_prefix.isEmpty())
        xmlXPathRegisterNs(m_xpath, reinterpret_cast<const xmlChar*>(m_prefix.constData()),
                           reinterpret_cast<const xmlChar*>(m_namespaceUri.constData()));
}

void XmlDocument::clearDocument()
{
    if (m_xpath)
        xmlXPathFreeContext(m_xpath);
    if (m_document)
        xmlFreeDoc(m_document);
    m_xpath = nullptr;
    m_document = nullptr;
}

void XmlDocument::setReadyState(ReadyState state)
{
    m_readyState = state;
    Q_EMIT readyStateChanged(state);
}

// The same few expressions run for every item of every page: compile each once.
xmlXPathCompExprPtr XmlDocument::compiledExpression(const char* xpath) const
{
    auto found = m_compiled.find(std::string_view(xpath));
    if (found == m_compiled.end()) {
        found =
            m_compiled
                .emplace(xpath, CompiledExpression(xmlXPathCompile(reinterpret_cast<const xmlChar*>(xpath))))
                .first;
    }
    return found->second.get();
}

xmlXPathObjectPtr XmlDocument::evaluate(const char* xpath, xmlNodePtr context) const
{
    if (!m_document)
        return nullptr;
    if (!m_xpath)
        throw CoreFault{FaultNumber::OutOfMemory, QStringLiteral("Out of memory."),
                        QStringLiteral("XmlDocument")};
    m_xpath->node = context ? context : reinterpret_cast<xmlNodePtr>(m_document);
    xmlXPathObjectPtr result = nullptr;
    if (const xmlXPathCompExprPtr compiled = compiledExpression(xpath))
        result = xmlXPathCompiledEval(compiled, m_xpath);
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
    if (!m_document)
        return std::nullopt;
    return NodeList(evaluate(xpath, context));
}

QString XmlDocument::text(xmlNodePtr node)
{
    xmlChar* content = xmlNodeGetContent(node);
    QString result = QString::fromUtf8(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return result;
}

} // namespace JacketeerCore
