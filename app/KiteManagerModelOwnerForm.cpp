#include "app/KiteManagerModel.h"

#include "app/LanguageAccess.h"
#include "app/OwnerMessage.h"
#include "messaging/MessageCodes.h"
#include "xml/TextEncoding.h"
#include "xml/XmlDocument.h"

// The owner form and the owner's details it sends to the web service.

namespace
{

// The owner form's request and the relayed requests share connection A.
constexpr const char* kOwnerInfoPath = "/ownerinfo.php";

} // namespace

// --- Owner form -----------------------------------------------------------------------------

void CKiteManagerModel::OnBnClickedOwnerForm()
{
    EndSuccessSentence();
    ++m_nOpenForms;
    CRegistrationInfo confirmed;
    const bool bConfirmed =
        m_view.RunOwnerForm(m_pOwnerInfo->m_bKnown ? m_pOwnerInfo.get() : nullptr, confirmed);
    --m_nOpenForms;
    // Cancelled (or closed because the transponder left): the record is as it was.
    if (!bConfirmed)
        return;
    SendSubscriptionInfo(confirmed);
    // The service's record is read again at once; Activate, which needs it, waits for it. The
    // record kept from before the edit is stale: nothing may show it again meanwhile.
    m_pOwnerInfo->m_bKnown = false;
    m_pKept[EKEPT_SUBSCRIPTION_INFO].reset();
    m_view.EnableControl(IDC_ACTIVATE, false);
    UpdateStatus();
    PostToCenter(ECM_REFRESH_SUBSCRIPTION);
}

void CKiteManagerModel::SendSubscriptionInfo(const CRegistrationInfo& owner)
{
    Log("CKiteManagerDlg::SendSubscriptionInfo");
    const std::string strMessage = BuildOwnerMessage(
        m_nTransponderNumber, owner, GetWebLanguageCode(m_languages.GetCurrentEnglishName()));
    Log(strMessage);
    const std::string strUtf8 = ToUtf8(strMessage);
    QueueWebRequest({m_strWebServer + kOwnerInfoPath, "data",
                     CXmlDocument::EncodeBase64(strUtf8.data(), strUtf8.size())});
}
