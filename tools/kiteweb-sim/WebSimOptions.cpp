/*
 * Turns kiteweb-sim's command-line arguments into a CWebSimOptions and supplies its help text.
 * Parse walks the arguments once, in order: fixed options fill the struct's fields directly, while
 * scenario settings are recognised by their name after "--" and queued as name/value pairs in
 * command-line order, to be applied by name later. Parse checks only the names of scenario
 * settings, not their values. It stops at the first bad argument with strError set, leaving the
 * options partly filled. After the loop it also requires --cert and --key to come together.
 */
#include "tools/kiteweb-sim/WebSimOptions.h"

#include <charconv>
#include <set>

namespace
{
// Scenario options that take a value, and those that are switches (value "1").
const std::set<std::string> kValueSettings = {
    "version",     "state", "http-error",   "delay-ms",      "retry-activations",
    "time-offset", "stall", "endless-body", "redirect-chain"};
// Parse tests kValueSettings before this set, so a name placed in both would take the following
// argument as its value.
const std::set<std::string> kSwitchSettings = {"garbage", "empty-body", "redirect-loop",
                                               "fail-activations", "no-credits"};
} // namespace

bool CWebSimOptions::Parse(const std::vector<std::string>& args, CWebSimOptions& options,
                           std::string& strError)
{
    // next() also advances i, so one pass of the loop can consume an option together with its
    // value.
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& strArg = args[i];
        // Fails only when the option is the last argument; for example, {"--port"} gives "option
        // --port needs a value".
        const auto next = [&](std::string& strValue)
        {
            if (i + 1 >= args.size())
            {
                strError = "option " + strArg + " needs a value";
                return false;
            }
            strValue = args[++i];
            return true;
        };
        std::string strValue;
        // Help does not end parsing: the arguments after it are still parsed and can still fail.
        if (strArg == "-h" || strArg == "--help")
            options.bHelp = true;
        else if (strArg == "--exit-with-parent")
            options.bExitWithParent = true;
        else if (strArg == "--port")
        {
            if (!next(strValue))
                return false;
            // The whole text must be a decimal int in range. "8080x" stops at 'x', so p is not the
            // end; "-1" and "70000" parse but fail the range check; "+80" fails because from_chars
            // takes no leading '+'.
            auto [p, error] =
                std::from_chars(strValue.data(), strValue.data() + strValue.size(), options.nPort);
            if (error != std::errc() || p != strValue.data() + strValue.size() ||
                options.nPort < 0 || options.nPort > 65535)
            {
                strError = "bad port \"" + strValue + "\"";
                return false;
            }
        }
        else if (strArg == "--cert" || strArg == "--key" || strArg == "--accounts" ||
                 strArg == "--secret" || strArg == "--installer" || strArg == "--installer-sig" ||
                 strArg == "--signing-key" || strArg == "--request-log")
        {
            if (!next(strValue))
                return false;
            // The outer condition admits only these eight names, so the last arm is reached only
            // for --request-log. An option given twice keeps its last value.
            std::string& strTarget = strArg == "--cert"            ? options.strCertificate
                                     : strArg == "--key"           ? options.strKey
                                     : strArg == "--accounts"      ? options.strAccounts
                                     : strArg == "--secret"        ? options.strSecret
                                     : strArg == "--installer"     ? options.strInstaller
                                     : strArg == "--installer-sig" ? options.strSignature
                                     : strArg == "--signing-key"   ? options.strSigningKey
                                                                   : options.strRequestLog;
            strTarget = strValue;
        }
        else if (strArg.rfind("--", 0) == 0 && kValueSettings.count(strArg.substr(2)) != 0)
        {
            if (!next(strValue))
                return false;
            options.scenario.emplace_back(strArg.substr(2), strValue);
        }
        else if (strArg.rfind("--", 0) == 0 && kSwitchSettings.count(strArg.substr(2)) != 0)
            options.scenario.emplace_back(strArg.substr(2), "1");
        else
        {
            // Everything else is rejected here, including bare words and single-dash forms other
            // than -h.
            strError = "unknown option " + strArg;
            return false;
        }
    }
    // Comparing the two emptiness tests rejects either option given without the other; with both
    // empty the server uses plain HTTP.
    if (options.strCertificate.empty() != options.strKey.empty())
    {
        strError = "--cert and --key go together";
        return false;
    }
    return true;
}

std::string CWebSimOptions::HelpText()
{
    // A raw string literal, so the quotes and line breaks appear exactly as written.
    return R"(Usage: kiteweb-sim [OPTION]...
Simulates the KITE web service on 127.0.0.1, for tests and the demo. It answers KITE
Manager's requests as the service does, and checks and answers the records that cradles and
transponders of kite-cradle-sim send through KITE Manager, with the per-device keys derived
from the secret both simulators share.

Paths (POST with a url-encoded form; GET works too):
  /version.php      version reply (type 1): --version and --state
  /index.php        field "data": Base64 of a relayed cradle record. Cradle confirmation:
                    type 2 with the confirming frame, or type 5 once the cradle says it is
                    confirmed; subscription query: type 3 from the account table (result 0
                    for an unknown transponder); activation request: type 2 with the new end
                    time (old end, or now if later, plus the account's days), or type 6 / 9
                    as configured, type 9 without days; activation done: type 3 with the days
                    used up; time query: type 2 with the service's clock; anything that does
                    not decode or authenticate: type 4 with result 0
  /time.php         server time (type 7)
  /ownerinfo.php    field "data": Base64 of the owner message (type 8); stored in the account
                    table (in memory); answers type 4 with result 1
  /kitemanager/KiteManager_Setup.exe, /kitemanager/KiteManager_Setup.exe.sig
                    the files given with --installer and --installer-sig (404 without)
  /sim/control      changes scenario settings while running: one form field per setting,
                    named as the options below without "--" (switches take 1 or 0); the
                    field "credit" with TRANSPONDER:DAYS adds days to that account

Options:
  --port N              port on 127.0.0.1 (default 0: any free port)
  --cert FILE           PEM certificate: serve HTTPS instead of HTTP (needs --key)
  --key FILE            the certificate's PEM private key
  --accounts FILE       account table, tab-separated with a header line naming the columns:
                        transponder (required), owner, firstname, lastname, email,
                        phonenumber, countrycode, notification_email, notification_text,
                        availablecredits (days to redeem), activationdate (seconds since
                        1970); '#' starts a comment line (default: no accounts)
  --secret TEXT         secret from which the per-transponder and per-cradle keys are derived;
                        must match kite-cradle-sim's (default: the simulators' shared demo
                        secret)
  --installer FILE      file served as the installer
  --installer-sig FILE  file served as the installer's signature
  --signing-key FILE    PEM Ed25519 private key: the signature served is made with it (in
                        place of --installer-sig) over the installer and the version announced
                        at that moment, as KITE Manager checks it (dialogs/README.md)
  --request-log FILE    append one line per request to FILE (they also go to standard output)
  --exit-with-parent    end when the process that started the simulator ends
  -h, --help            show this help

Scenario settings:
  --version TEXT        version text of the version reply (default 1.1.3)
  --state N             service state of the version reply (default 1)
  --http-error CODE     answer every request with HTTP status CODE (400 to 599; 0: off)
  --garbage             answer every request with a text that is not XML
  --empty-body          answer every request with an empty reply (HTTP 200, no body)
  --redirect-loop       answer every request with a redirect (302) to its own address
  --delay-ms MS         wait MS milliseconds before every answer
  --retry-activations N answer the next N activation requests with "retry" (type 6)
  --fail-activations    answer every activation request with "failed" (type 9)
  --no-credits          every account has 0 days to redeem
  --time-offset S       seconds added to the service's clock (time replies, new end times)
  --stall PATH[,PATH]   read requests to these paths and never answer (each is held 20 s,
                        longer than any of KITE Manager's time-outs, then closed with 503)
  --endless-body PATH[,PATH]
                        answer requests to these paths with a body that never ends (1 GiB)
  --redirect-chain PATH[,PATH]
                        answer requests to these paths with 302 to /sim/hop307PATH, which
                        answers 307 back to PATH?redirected=1, which is answered as usual

No internet: stop the simulator. It prints "kiteweb-sim: listening on URL" once it accepts
connections, and stops on SIGINT or SIGTERM.
)";
}
