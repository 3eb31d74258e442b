#pragma once

#include <chrono>
#include <string>

// The two HTTP connections of the main window: A carries relayed requests and the owner
// information, B the version poll.
enum EWebConnection : int
{
    EWEBCONN_A = 0,
    EWEBCONN_B = 1,
};

// How long a transfer of each connection may go without moving a byte before it fails (the
// internet then shows as not connected, and the connection is free again).
// The version poll goes every 2 s and doubles as the internet check: three of its periods
// without a byte mean the service is out of reach, and the next poll tries afresh.
constexpr std::chrono::milliseconds kVersionPollTimeout = std::chrono::seconds(6);
// Relayed requests carry an activation. The window gives an activation up after 15 s; a stalled
// request must fail before then, so that the owner's next try does not queue behind it.
constexpr std::chrono::milliseconds kRelayedRequestTimeout = std::chrono::seconds(10);

// One form request: POST to strUrl with one field, or with no field when strFieldName is empty.
struct SWebRequest
{
    std::string strUrl;
    std::string strFieldName;
    std::string strFieldValue;

    bool operator==(const SWebRequest&) const = default;
};

// Receives the end of a transfer started through CWebRequester.
class CWebRequestReceiver
{
public:
    virtual ~CWebRequestReceiver() = default;
    // bSuccess with the reply body of this connection's transfer, or failure (no network,
    // HTTP error, certificate problem) with an empty text.
    virtual void OnComplete(int nConnection, bool bSuccess, std::string strReply) = 0;
};

// The HTTP transport as the main window's model uses it. The program's implementation sends
// through the Qt transport; tests record the requests.
//
// Thread contract: Start is called on the UI thread, and OnComplete arrives later on that same
// thread from its event loop, never from inside Start. Each started request ends in exactly
// one OnComplete, unless the receiver is destroyed first (then none).
class CWebRequester
{
public:
    virtual ~CWebRequester() = default;
    // Starts the request on a connection that has no transfer running. False, with no
    // completion to follow, when it cannot be started.
    virtual bool Start(int nConnection, const SWebRequest& request,
                       CWebRequestReceiver& receiver) = 0;
};
