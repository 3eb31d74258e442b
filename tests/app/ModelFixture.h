/*
 * Supplies builders for the window messages a communication centre would send, plus a gtest
 * fixture that runs a CKiteManagerModel against fake languages, view and web objects. SetUp makes
 * a fresh folder for each process and test, builds the model with a settings file in that folder,
 * and connects the fake view and a plain queue to it. Tests call Start, then feed messages through
 * Send or Connect, then drain what the model posted to the queue with TakeCenterCodes or TakeLogs.
 * TearDown shuts the model down before it deletes the folder.
 */
#pragma once

#include "FakeKiteManagerView.h"

#include "app/KiteManagerModel.h"
#include "messaging/MessageCodes.h"
#include "messaging/ZEBMessageQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Window messages as the communication centre writes them.
namespace msg
{

// Each builder below starts here and appends its fields in call order, so the order of the Put
// calls sets the payload layout.
inline std::unique_ptr<CMessage> Plain(std::uint16_t nCode)
{
    return std::make_unique<CMessage>(nCode);
}

inline std::unique_ptr<CMessage> CradleInfo(std::uint8_t nVersion, std::uint32_t nId)
{
    auto p = Plain(EWM_CRADLE_INFO);
    p->PutByte(nVersion).PutLong(nId);
    return p;
}

inline std::unique_ptr<CMessage> CradleClock(std::uint32_t nClock)
{
    auto p = Plain(EWM_CRADLE_CLOCK);
    p->PutLong(nClock);
    return p;
}

// Type byte: bit 0 enabled, bits 2..4 model.
inline std::unique_ptr<CMessage> Transponder(std::uint32_t nNumber, std::uint32_t nEndTime,
                                             std::uint8_t nTypeByte,
                                             std::uint16_t nBatteryMinutes = 3600,
                                             std::uint8_t nVersion = 7)
{
    auto p = Plain(EWM_TRANSPONDER_INFO);
    // The layout is number, end time, type byte, battery word, a zero word and a version byte.
    p->PutLong(nNumber).PutLong(nEndTime).PutByte(nTypeByte).PutWord(nBatteryMinutes);
    p->PutWord(0).PutByte(nVersion);
    return p;
}

inline std::unique_ptr<CMessage> Subscription(const std::string& strDays,
                                              const std::string& strFirst = "Ada",
                                              const std::string& strLast = "Lovelace",
                                              const std::string& strEmail = "ada@example.org",
                                              const std::string& strActivation = "-1")
{
    auto p = Plain(EWM_SUBSCRIPTION_INFO);
    // Ten strings in a fixed order: only the names, email, days and activation vary between tests,
    // and the rest are fixed filler.
    for (const std::string& s :
         {std::string("Received Name"), strFirst, strLast, strEmail, std::string("1"),
          std::string("+3161234"), std::string("31"), std::string("0"), strDays, strActivation})
        p->PutString(s);
    return p;
}

inline std::unique_ptr<CMessage> Long(std::uint16_t nCode, std::uint32_t nValue)
{
    auto p = Plain(nCode);
    p->PutLong(nValue);
    return p;
}

inline std::unique_ptr<CMessage> TimeDiff(std::int64_t nDifference)
{
    auto p = Plain(EWM_CRADLE_TIME_DIFF);
    // The value is signed, so a test can send a negative difference.
    p->PutInt64(nDifference);
    return p;
}

inline std::unique_ptr<CMessage> WebRequest(const std::string& strPath, const std::string& strName,
                                            const std::string& strValue, std::uint32_t nFor = 0)
{
    auto p = Plain(EWM_HTTP_REQUEST);
    p->PutString(strPath).PutString(strName).PutString(strValue).PutLong(nFor);
    return p;
}

} // namespace msg

// Type bytes of the tests' transponders (model 1, "Duo Lane").
constexpr std::uint8_t kExpiredType = 0x04;
// Both constants hold 1 in bits 2..4; bit 0 is set only here (0x05 versus 0x04), which marks this
// one as enabled.
constexpr std::uint8_t kActiveType = 0x05;
// An ordinary end time: 2023-11-14 22:13:20, shown a day earlier.
constexpr std::uint32_t kEndTime = 1700000000;

// A model with a recording window, a fake catalogue and transport, a plain queue standing for
// the communication centre, and a settings file in a fresh folder.
class ModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name keep concurrent runs and different tests apart, and
        // remove_all clears anything a crashed earlier run left behind.
        m_dir = std::filesystem::temp_directory_path() /
                ("kite_model_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_pModel = std::make_unique<CKiteManagerModel>(
            m_view, m_languages, m_web,
            SKiteManagerSetup{SettingsPath(), (m_dir / "help.htm").string(), "https://kiteweb.test",
                              "https://home.test"});
        // The view gets the model pointer only after construction, and the centre is attached
        // after that.
        m_view.SetModel(m_pModel.get());
        m_pModel->SetComCenter(&m_center);
    }

    void TearDown() override
    {
        // The model is shut down while its folder still exists.
        m_pModel->Shutdown();
        std::filesystem::remove_all(m_dir);
    }

    std::string SettingsPath() const { return (m_dir / "settings.xml").string(); }
    void WriteSettings(const std::string& strText)
    {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the model reads it.
        std::ofstream(SettingsPath(), std::ios::binary) << strText;
    }
    std::string ReadSettings() const
    {
        std::ifstream file(SettingsPath(), std::ios::binary);
        // Gives an empty string if the file is missing.
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // The window's initialisation and the two messages it posts to itself.
    void Start(int nUserLanguage = 9)
    {
        // A failed ASSERT here returns only from Start, not from the calling test.
        ASSERT_TRUE(m_pModel->Initialise(nUserLanguage));
        ASSERT_TRUE(m_view.DeliverHandedOver(2));
    }

    void Send(std::unique_ptr<CMessage> pMessage) { m_pModel->Dispatch(std::move(pMessage)); }

    // Internet, cradle and a transponder.
    void Connect(std::uint8_t nType = kActiveType, std::uint32_t nEnd = kEndTime)
    {
        // Sent in this order: version, then cradle, then transponder.
        Send(msg::Plain(EWM_VERSION_CURRENT));
        Send(msg::CradleInfo(3, 4711));
        Send(msg::Transponder(123456, nEnd, nType));
    }

    // Takes everything posted to the centre so far; log lines go to m_logs.
    std::vector<std::uint16_t> TakeCenterCodes()
    {
        std::vector<std::uint16_t> codes;
        // The loop stops when Get returns null.
        while (auto p = m_center.Get(false))
        {
            if (p->GetCode() == ECM_LOG)
            {
                std::string strText;
                p->GetString(strText);
                m_logs.push_back(strText);
                continue;
            }
            codes.push_back(p->GetCode());
            // Non-log messages are kept so tests can read their payloads, and their codes are
            // returned in posting order.
            m_centerMessages.push_back(std::move(p));
        }
        return codes;
    }
    std::vector<std::string> TakeLogs()
    {
        TakeCenterCodes();
        // Non-log codes drained here are dropped, and m_logs is left empty so the next call sees
        // only new lines.
        return std::exchange(m_logs, {});
    }

    std::filesystem::path m_dir;
    CFakeLanguages m_languages;
    // Uses m_languages, which is declared and built earlier.
    CFakeView m_view{m_languages};
    CFakeWeb m_web;
    CZEBMessageQueue m_center;
    // Declared after its collaborators, so it is destroyed before them.
    std::unique_ptr<CKiteManagerModel> m_pModel;
    std::vector<std::string> m_logs;
    std::vector<std::unique_ptr<CMessage>> m_centerMessages;
};
