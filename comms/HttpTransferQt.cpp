#include "comms/HttpConnection.h"
#include "comms/HttpTransfer.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <limits>
#include <utility>

namespace
{
constexpr const char* kFormContentType = "application/x-www-form-urlencoded";

std::uint32_t Clamp32(qint64 nValue)
{
    if (nValue < 0)
        return 0;
    return nValue > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(nValue);
}

// The certificate warning belongs to the whole program, not to one connection: the window's two
// connections and the download meet the same service. Set from the first problem until any
// transfer succeeds. Touched on the thread of the transfers only (the user-interface thread).
bool g_bSecurityWarned = false;
// A warning is on screen: another one would nest its modal loop inside it.
bool g_bSecurityShowing = false;

bool IsTransferUrl(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}
} // namespace

// The Qt side of a connection, in the network module: the access manager (created on the
// sending thread, so its replies notify that thread), the prepared request and the running
// reply with its receiver.
class CQtTransfer final : public QObject, public CHttpTransfer
{
public:
    explicit CQtTransfer(CHttpTransferOwner& owner) : m_owner(owner) {}
    ~CQtTransfer() override { Drop(); }

    // The request for a transfer to strUrl: kept from the last transfer while its URL, its
    // kind and the connection's settings stay the same (the version poll sends the same request
    // every two seconds). False for a URL that is not http or https.
    bool Prepare(const std::string& strUrl, bool bForm,
                 std::chrono::milliseconds inactivity) override
    {
        if (m_bPrepared && strUrl == m_strPreparedUrl && bForm == m_bPreparedForm &&
            inactivity == m_preparedInactivity)
            return true;
        m_bPrepared = false;
        const QUrl url(QString::fromStdString(strUrl), QUrl::StrictMode);
        if (!IsTransferUrl(url))
            return false;
        m_prepared = MakeRequest(url, bForm, inactivity);
        m_preparedWithoutBody = m_prepared;
        m_preparedWithoutBody.setHeader(QNetworkRequest::ContentLengthHeader, 0);
        m_strPreparedUrl = strUrl;
        m_bPreparedForm = bForm;
        m_preparedInactivity = inactivity;
        m_bPrepared = true;
        return true;
    }

    // Starts the prepared request.
    void Start(const CHttpForm* pForm, CHttpConnStatus* pReceiver, std::size_t nMaxBytes) override
    {
        if (!m_pManager)
            m_pManager = std::make_unique<QNetworkAccessManager>();
        m_pReceiver = pReceiver;
        m_bSecurityProblem = false;
        m_nRedirects = 0;
        m_nMaxBytes = nMaxBytes;
        m_bActive = true;
        m_bPost = true;
        m_bHasBody = pForm != nullptr;
        SetBody(pForm);
        Issue(m_prepared, true);
    }

    // Aborts the running reply; its signals no longer reach anyone.
    void Drop() override
    {
        m_bActive = false;
        m_pReceiver = nullptr;
        if (m_pReply == nullptr)
            return;
        QNetworkReply* pReply = std::exchange(m_pReply, nullptr);
        pReply->disconnect(this);
        pReply->abort();
        pReply->deleteLater();
    }

    void SetSecurityProblemHandler(std::function<void()> handler) override
    {
        m_securityHandler = std::move(handler);
    }

    bool AddTrustedCertificates(const std::string& strPemFile) override
    {
        const QList<QSslCertificate> certificates =
            QSslCertificate::fromPath(QString::fromStdString(strPemFile), QSsl::Pem);
        if (certificates.isEmpty())
            return false;
        m_trusted.append(certificates);
        // Qt keeps connections with the TLS settings they were made with: start afresh.
        Drop();
        m_pManager.reset();
        m_bPrepared = false;
        return true;
    }

private:
    QNetworkRequest MakeRequest(const QUrl& url, bool bForm,
                                std::chrono::milliseconds inactivity) const
    {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader,
                          QByteArray(CHttpConnection::kUserAgent));
        if (bForm)
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(kFormContentType));
        else
            request.setHeader(QNetworkRequest::ContentLengthHeader, 0); // says there is no body
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // Qt aborts a transfer that moved no byte for this long; the reply then fails.
        request.setTransferTimeout(static_cast<int>(inactivity.count()));
        if (!m_trusted.isEmpty())
        {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(m_trusted);
            request.setSslConfiguration(ssl);
        }
        return request;
    }

    // Redirects are followed here rather than by Qt, so that a POST that stays a POST is sent
    // afresh with its body.
    static constexpr int kMaxRedirects = 10;
    // How far the network thread may read ahead of this one.
    static constexpr qint64 kReadAhead = qint64(1) << 20;

    void Issue(const QNetworkRequest& request, bool bPost)
    {
        static const QByteArray kPost = QByteArrayLiteral("POST");
        static const QByteArray kGet = QByteArrayLiteral("GET");
        m_strBody.clear();
        m_request = request;
        const bool bUpload = bPost && m_bHasBody && !m_body.isEmpty();
        if (bUpload)
            m_pReply = m_pManager->post(request, m_body);
        else if (bPost && m_nRedirects == 0)
            m_pReply = m_pManager->sendCustomRequest(m_preparedWithoutBody, kPost);
        else
        {
            QNetworkRequest withoutBody = request;
            if (bPost)
                withoutBody.setHeader(QNetworkRequest::ContentLengthHeader, 0);
            m_pReply = m_pManager->sendCustomRequest(withoutBody, bPost ? kPost : kGet);
        }
        LimitReadAhead(bUpload);

        connect(m_pReply, &QNetworkReply::metaDataChanged, this, [this] { HandleHeaders(); });
        connect(m_pReply, &QNetworkReply::downloadProgress, this,
                [this](qint64 nReceived, qint64 nTotal)
                { Notify(EHTTPS_DOWNLOADING, Clamp32(nReceived), Clamp32(nTotal)); });
        connect(m_pReply, &QIODevice::readyRead, this, [this] { HandleData(); });
        connect(m_pReply, &QNetworkReply::sslErrors, this,
                [this](const QList<QSslError>&) { HandleSecurityProblem(); });
        connect(m_pReply, &QNetworkReply::finished, this, [this] { HandleFinished(); });
    }

    // Follows a redirect answer: 301, 302 and 303 continue as GET without a body, 307 and 308
    // repeat the POST. Never from https to http. False when the reply is no redirect to follow.
    bool FollowRedirect(QNetworkReply& reply)
    {
        const int nStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl target = reply.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (nStatus < 301 || nStatus > 308 || nStatus == 304 || nStatus == 305 || nStatus == 306 ||
            !target.isValid() || reply.error() != QNetworkReply::NoError)
            return false;
        const QUrl next = reply.url().resolved(target);
        if (m_nRedirects >= kMaxRedirects || !IsTransferUrl(next) ||
            (reply.url().scheme() == QLatin1String("https") &&
             next.scheme() != reply.url().scheme()))
            return false;
        ++m_nRedirects;

        // Once a redirect made the request a GET, it stays one.
        const bool bKeepPost = m_bPost && (nStatus == 307 || nStatus == 308);
        m_bPost = bKeepPost;
        QNetworkRequest request = m_request;
        request.setUrl(next);
        if (!bKeepPost)
        {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
            request.setHeader(QNetworkRequest::ContentLengthHeader, QVariant());
            m_bHasBody = false;
        }
        Notify(EHTTPS_REDIRECTING, 0, 0);
        if (!m_bActive)
            return true; // dropped by the receiver meanwhile
        Issue(request, bKeepPost);
        return true;
    }

    void Notify(int nStatus, std::uint32_t nProgress, std::uint32_t nMaximum)
    {
        if (m_pReceiver == nullptr)
            return;
        m_pReceiver->OnStatus(nStatus);
        m_pReceiver->OnProgress(nProgress, nMaximum);
    }

    // Qt's network thread otherwise reads on without bound while this thread is behind, and
    // hands the data over only once this one has caught up: a body that never ends would fill
    // the memory before the size limit is ever looked at. Qt passes the setting on only to a
    // request already under way. A request without data to upload is under way at once; one
    // with data starts from this thread's next turn, in the order the events were posted, so
    // the setting is given again right after that start, in the same turn.
    void LimitReadAhead(bool bUpload)
    {
        m_pReply->setReadBufferSize(kReadAhead);
        if (!bUpload)
            return;
        QNetworkReply* pReply = m_pReply;
        // Posted to the reply itself: a reply dropped meanwhile takes the call with it.
        QMetaObject::invokeMethod(
            pReply, [pReply] { pReply->setReadBufferSize(kReadAhead); }, Qt::QueuedConnection);
    }

    void HandleHeaders()
    {
        std::map<std::string, std::string> headers;
        for (const char* pszName : CHttpConnection::kKeptHeaders)
            headers[pszName] = m_pReply->rawHeader(pszName).toStdString();
        m_owner.OnHeaders(headers);
        const QVariant length = m_pReply->header(QNetworkRequest::ContentLengthHeader);
        // A redirect's own body is never read: only the answer's length counts.
        const bool bRedirect =
            m_pReply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
        if (!bRedirect && length.isValid() && length.toULongLong() > m_nMaxBytes)
        {
            Abandon();
            return;
        }
        Notify(EHTTPS_BEGIN_DOWNLOAD, 0, length.isValid() ? Clamp32(length.toLongLong()) : 0);
    }

    // The warning runs from the event loop after the network signal has returned (a modal box
    // inside the signal would run a nested loop under the transfer), once per run of problems.
    // A connection destroyed meanwhile takes its queued warning with it.
    void HandleSecurityProblem()
    {
        m_bSecurityProblem = true;
        if (!m_securityHandler || g_bSecurityShowing || std::exchange(g_bSecurityWarned, true))
            return;
        QMetaObject::invokeMethod(
            this,
            [handler = m_securityHandler]
            {
                if (std::exchange(g_bSecurityShowing, true))
                    return;
                handler();
                g_bSecurityShowing = false;
            },
            Qt::QueuedConnection);
    }

    // Collects the body; one growing past the limit is abandoned at once.
    void HandleData()
    {
        m_strBody += m_pReply->readAll().toStdString();
        if (m_strBody.size() > m_nMaxBytes)
            Abandon();
    }

    // Ends the running reply as a failure. The receiver may destroy the connection: the
    // caller returns without using this object again.
    void Abandon()
    {
        QNetworkReply* pReply = std::exchange(m_pReply, nullptr);
        pReply->disconnect(this);
        pReply->abort();
        pReply->deleteLater();
        Complete(false);
    }

    void HandleFinished()
    {
        QNetworkReply* pReply = std::exchange(m_pReply, nullptr);
        pReply->disconnect(this);
        pReply->deleteLater();
        if (!m_bSecurityProblem && FollowRedirect(*pReply))
            return;
        // A redirect not followed (too many, or to a less safe place) is no answer.
        const bool bUnfollowedRedirect =
            pReply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();

        // The transfer time-out ends a reply as cancelled: a failure like any other.
        m_strBody += pReply->readAll().toStdString();
        const bool bSuccess = pReply->error() == QNetworkReply::NoError && !m_bSecurityProblem &&
                              !bUnfollowedRedirect && m_strBody.size() <= m_nMaxBytes;
        if (bSuccess)
            g_bSecurityWarned = false;
        Complete(bSuccess);
    }

    void Complete(bool bSuccess)
    {
        m_bActive = false;
        CHttpConnStatus* pReceiver = std::exchange(m_pReceiver, nullptr);
        if (!bSuccess)
            m_strBody.clear();
        m_owner.OnFinished(bSuccess, std::exchange(m_strBody, std::string()));
        // The receiver may destroy the connection in OnComplete: nothing of this object is
        // used after it.
        if (pReceiver == nullptr)
            return;
        pReceiver->OnStatus(bSuccess ? EHTTPS_COMPLETED : EHTTPS_FAILED);
        pReceiver->OnComplete(bSuccess);
    }

    // The form's encoded text; the last one is kept when the next form encodes the same.
    void SetBody(const CHttpForm* pForm)
    {
        if (pForm == nullptr || pForm->GetCount() == 0)
        {
            m_body.clear(); // keeps no allocation for the empty text
            return;
        }
        const std::string strEncoded = pForm->Encode();
        if (QByteArrayView(strEncoded) != QByteArrayView(m_body))
            m_body = QByteArray::fromStdString(strEncoded);
    }

    CHttpTransferOwner& m_owner;
    std::function<void()> m_securityHandler;
    QList<QSslCertificate> m_trusted;
    std::unique_ptr<QNetworkAccessManager> m_pManager;
    QNetworkReply* m_pReply = nullptr;      // owned by the manager; deleted with deleteLater
    CHttpConnStatus* m_pReceiver = nullptr; // not owned
    std::string m_strBody;                  // the body received so far
    QNetworkRequest m_request;              // the request of the running reply
    QNetworkRequest m_prepared;             // the request of the last Send...
    QNetworkRequest m_preparedWithoutBody;  // ...and the same, saying it has no body
    std::string m_strPreparedUrl;           // what it was prepared for
    std::chrono::milliseconds m_preparedInactivity{0};
    bool m_bPreparedForm = false;
    bool m_bPrepared = false;
    QByteArray m_body;       // the encoded form
    bool m_bHasBody = false; // a form was given (an empty one counts)
    int m_nRedirects = 0;
    std::size_t m_nMaxBytes = 0; // the longest body taken
    bool m_bActive = false;      // a transfer runs and has a receiver to tell
    bool m_bPost = true;         // the running request is a POST (until a redirect made it a GET)
    bool m_bSecurityProblem = false;
};

extern "C" __attribute__((visibility("default"))) void
KiteCreateHttpTransfer(CHttpTransferOwner& owner, std::unique_ptr<CHttpTransfer>& pTransfer)
{
    pTransfer = std::make_unique<CQtTransfer>(owner);
}
