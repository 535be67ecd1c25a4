#pragma once

#include "Records.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class QNetworkAccessManager;
class QNetworkReply;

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
// Responses are untrusted: they are parsed without network access, without entity substitution
// and with document type declarations refused, after the body was capped in size.
class XmlDocument : public QObject {
    Q_OBJECT

public:
    enum ReadyState { Uninitialized = 0, Loading = 1, Interactive = 3, Completed = 4 };

    struct TransferLimits {
        int stallTimeoutMs = 30000;                     // no byte for this long fails the transfer
        qint64 maxBodyBytes = qint64(16) * 1024 * 1024; // a larger body fails the transfer
    };
    static TransferLimits transferLimits();
    static void setTransferLimits(const TransferLimits& limits);

    // Error codes of failed transfers; parse errors carry libxml2's (positive) codes.
    enum TransferError : qint32 {
        InvalidAddress = qint32(0x800C000D),
        DownloadFailed = qint32(0x800C0008),
        TimedOut = qint32(0x800C000B),
        TooLarge = qint32(0x8007000E),
        Aborted = qint32(0x80004004),
        DoctypeRefused = qint32(0xC00CE569),
    };

    explicit XmlDocument(QObject* parent = nullptr);
    ~XmlDocument() override;

    void setSelectionNamespace(const QByteArray& prefix, const QByteArray& uri);

    // Starts loading; false when the address cannot be loaded at all.
    bool load(const QByteArray& address);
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
    enum class AbortReason { None, Cancelled, TimedOut, TooLarge };

    void startOver(const QByteArray& address);
    void onReadyRead();
    void onFinished();
    void abortTransfer(AbortReason reason);
    void failTransfer(qint32 code, const QString& reason);
    void parse(const QByteArray& body);
    void clearDocument();
    void setReadyState(ReadyState state);
    xmlXPathCompExprPtr compiledExpression(const char* xpath) const;
    xmlXPathObjectPtr evaluate(const char* xpath, xmlNodePtr context) const;

    QNetworkAccessManager* network();

    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    QByteArray m_address;
    QTimer m_stallTimer;
    AbortReason m_abortReason = AbortReason::None;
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
