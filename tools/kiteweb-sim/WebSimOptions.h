#pragma once

#include <string>
#include <utility>
#include <vector>

// The command line of kiteweb-sim (HelpText documents it).
struct CWebSimOptions
{
    int nPort = 0;                //!< 0: any free port (printed at start)
    std::string strCertificate;   //!< PEM certificate: serve HTTPS instead of HTTP
    std::string strKey;           //!< its PEM private key
    std::string strAccounts;      //!< account table file
    std::string strSecret;        //!< key secret shared with kite-cradle-sim
    std::string strInstaller;     //!< file served as the installer
    std::string strSignature;     //!< file served as its signature
    std::string strSigningKey; //!< PEM private key that signs the installer (over --installer-sig)
    std::string strRequestLog;    //!< file to which every request is appended
    bool bExitWithParent = false; //!< end when the starting process ends
    bool bHelp = false;
    //! Scenario settings by name (CWebServiceSim::SetOption), in command-line order.
    std::vector<std::pair<std::string, std::string>> scenario;

    // Fills options from the arguments (without the program name). False with strError on a
    // bad argument.
    static bool Parse(const std::vector<std::string>& args, CWebSimOptions& options,
                      std::string& strError);
    static std::string HelpText();
};
