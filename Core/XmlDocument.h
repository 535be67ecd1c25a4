#pragma once

#include <JacketeerCore/Download.h>
#include <JacketeerCore/Records.h>

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace JacketeerCore {

// The nodes an XPath selection found, kept alive until the list is destroyed.
class NodeList {
public:
    explicit NodeList(xmlXPathObjectPtr result);
    ~NodeList();
    NodeList(NodeList&& other) noexcept;
    NodeList(const NodeList&) = delete;
    NodeList& operator=(const NodeList&) = delete;
    NodeList& operator=(NodeList&&) = delete;

    int length() const;
    xmlNodePtr item(int index) const; // null outside the list

private:
    xmlXPathObjectPtr m_result;
};

// An XML document that loads itself from an address in the background and reports its
// progress through ready states, like a browser's document object: 1 loading, 3 receiving,
// 4 completed (also after a failed or aborted transfer, which leaves the document empty and
// fills the parse error).
//
// Responses are untrusted: the transfer is bounded in time and size, and the body is parsed
// without network access, without entity substitution, with document type declarations refused
// and with elements that carry more attributes than any answer of the service refused.
class XmlDocument : public QObject {
    Q_OBJECT

public:
    enum ReadyState { Uninitialized = 0, Loading = 1, Interactive = 3, Completed = 4 };

    // A real page is 15 to 70 KB; the cap keeps one answer's tree small.
    static constexpr DownloadLimits PageLimits{30000, 60000, 1024 * 1024};
    void setTransferLimits(const DownloadLimits& limits) { m_limits = limits; }

    // Error codes of refused documents; failed transfers carry DownloadResult's codes and parse
    // errors libxml2's (positive) codes.
    enum RefusalCode : qint32 {
        DoctypeRefused = qint32(0xC00CE569),
        TooManyAttributes = qint32(0xC00CE56A),
    };
    // The service's elements carry at most two attributes; libxml2's check for repeated
    // attributes grows with the square of their number.
    static constexpr int MaxAttributesPerElement = 16;

    explicit XmlDocument(QObject* parent = nullptr);
    ~XmlDocument() override;

    void setSelectionNamespace(const QByteArray& prefix, const QByteArray& uri);

    // Starts loading; false when the address cannot be loaded at all. `shownAddress` is the
    // address as the parse error reports it.
    bool load(const QByteArray& address, const QString& shownAddress);
    // Parses the bytes as the loaded document of `address` and completes at once.
    void loadXml(const QByteArray& body, const QByteArray& address = {});
    void abort();

    int readyState() const { return m_readyState; }
    const XMLParseError& parseError() const { return m_parseError; }

    // The first node the expression selects, relative to `context` (the document when null).
    // Throws CoreFault when the expression cannot be evaluated.
    xmlNodePtr selectSingleNode(const char* xpath, xmlNodePtr context = nullptr) const;
    // No list when there is no document to select from.
    std::optional<NodeList> selectNodes(const char* xpath, xmlNodePtr context = nullptr) const;
    static QString text(xmlNodePtr node);

Q_SIGNALS:
    void readyStateChanged(int readyState);

private:
    void startOver(const QByteArray& address, const QString& shownAddress);
    void onDownloadFinished();
    void failTransfer(qint32 code, const QString& reason);
    void parse(const QByteArray& body);
    void setErrorPosition(const QByteArray& body, int line, int linepos);
    void clearDocument();
    void setReadyState(ReadyState state);
    xmlXPathCompExprPtr compiledExpression(const char* xpath) const;
    xmlXPathObjectPtr evaluate(const char* xpath, xmlNodePtr context) const;

    DownloadLimits m_limits = PageLimits;
    QPointer<Download> m_download; // a child of the document
    QByteArray m_address;
    int m_readyState = Uninitialized;
    XMLParseError m_parseError;
    xmlDocPtr m_document = nullptr;
    xmlXPathContextPtr m_xpath = nullptr;
    struct FreeCompiledExpression {
        void operator()(xmlXPathCompExprPtr expression) const { xmlXPathFreeCompExpr(expression); }
    };
    using CompiledExpression = std::unique_ptr<xmlXPathCompExpr, FreeCompiledExpression>;
    // Looked up by the caller's text without building a string for every selection.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    mutable std::unordered_map<std::string, CompiledExpression, TextHash, std::equal_to<>> m_compiled;
    QByteArray m_prefix;
    QByteArray m_namespaceUri;
};

} // namespace JacketeerCore
