/*
 * Simulates one USB bridge and, for cradles, the cradle firmware behind it, all driven from
 * outside by calls. The constructor fills the bridge's configuration memory by kind. OpenLine,
 * SetLine and CloseLine keep the serial line state: input bytes reach the parser, and sent frames
 * reach the buffer that TakeOutput drains, only while the line is open at 4800 baud with break
 * off. Each decoded record goes through HandleRecord either to HandleCommand, which answers with a
 * nonce-tagged record encoded with the secret, or to HandleWebRecord, which accepts a reply only
 * when its nonce matches the one stored for that request. OnPeriod sends the status records and
 * charges a docked battery.
 */
#include "tools/cradle-sim/SimDevice.h"

#include "cradle/D2XXCom.h"
#include "cradle/KiteParser.h"
#include "tools/kite-records/SimRecord.h"

#include <ctime>

namespace
{
// The only rate at which IsLineUp holds; OpenLine starts at 9600, so nothing flows until the
// program calls SetLine(4800, false).
constexpr std::uint32_t kLineBaudRate = 4800;
constexpr unsigned kPeriodsPerBatteryMinute = 10; // docked: one minute of charge every 10 periods
constexpr std::uint16_t kFullBattery = 6000;
// Second payload byte that every accepted command must carry; HandleCommand drops records whose
// p[1] differs.
constexpr std::uint8_t kFixedByte = 0x0A;

// Lowest byte first, e.g. bytes A1 86 01 with nBytes 3 give 0x0186A1 = 100001; callers pass 3 or
// 4.
std::uint32_t ReadLittleEndian(const std::uint8_t* p, unsigned nBytes)
{
    std::uint32_t nValue = 0;
    for (unsigned i = 0; i < nBytes; ++i)
        nValue |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return nValue;
}
} // namespace

// The cradle firmware's receiver: every record that decodes goes to the device.
class CSimLineParser : public CKiteParser
{
public:
    explicit CSimLineParser(std::function<void(CKiteRecord&)> fnHandle)
        : m_fnHandle(std::move(fnHandle))
    {
    }

    // Drains the queue until TakeRecord yields nothing, handing each record to the handler in
    // turn.
    void OnRecordsReady() override
    {
        while (auto pRecord = TakeRecord())
            m_fnHandle(*pRecord);
    }

private:
    std::function<void(CKiteRecord&)> m_fnHandle;
};

// The parser's callback captures this; the parser is owned through m_pParser, so it is destroyed
// with the device. Seeding from random_device makes nonces differ between runs.
CSimDevice::CSimDevice(ESimDeviceKind nKind, std::string strName, std::string strSerial,
                       CSimCradleSettings settings, std::string strSecret, Say fnSay)
    : m_nKind(nKind), m_strName(std::move(strName)), m_settings(settings),
      m_strSecret(std::move(strSecret)), m_fnSay(std::move(fnSay)),
      m_pParser(
          std::make_unique<CSimLineParser>([this](CKiteRecord& record) { HandleRecord(record); })),
      m_random(std::random_device{}())
{
    m_eeprom.nVendorId = 0x0403;
    m_eeprom.nProductId = 0x6001;
    m_eeprom.strSerialNumber = std::move(strSerial);
    // The first two characters of the serial; a shorter serial gives a shorter id.
    m_eeprom.strManufacturerId = m_eeprom.strSerialNumber.substr(0, 2);
    if (nKind == ESDK_CRADLE)
    {
        m_eeprom.strManufacturer = CD2XXCom::kManufacturer;
        m_eeprom.strDescription = CD2XXCom::kCradleDescription;
        m_eeprom.nMaxPower = CD2XXCom::kMaxPower;
        // Only ESDK_CRADLE gets the cradle description; a blank bridge shows the factory values
        // like a non-cradle until ProgramEeprom, though IsCradle still holds for it.
        m_eeprom.bRIsD2XX = true;
    }
    else
    {
        // What the chip carries from the factory.
        m_eeprom.strManufacturer = "FTDI";
        m_eeprom.strDescription = "FT232R USB UART";
        m_eeprom.nMaxPower = 90;
        m_eeprom.bRIsD2XX = false;
    }
}

CSimDevice::~CSimDevice() = default;

CD2XXDeviceInfo CSimDevice::GetInfo() const
{
    CD2XXDeviceInfo info;
    info.nFlags = m_bLineOpen ? CD2XXDeviceInfo::kFlagOpened : 0;
    info.nType = FT_DEVICE_232R;
    // Vendor id in the high half, product id in the low, e.g. 0x0403 and 0x6001 give 0x04036001.
    info.nId = static_cast<std::uint32_t>(m_eeprom.nVendorId) << 16 | m_eeprom.nProductId;
    info.strSerialNumber = m_eeprom.strSerialNumber;
    info.strDescription = m_eeprom.strDescription;
    return info;
}

void CSimDevice::ProgramEeprom(const CD2XXProgramData& data)
{
    // Replaces the whole memory, serial number included; GetInfo reports the new values at once,
    // while the device kind stays as constructed.
    m_eeprom = data;
    m_fnSay(m_strName + ": memory programmed, description \"" + data.strDescription + "\"");
}

// Opening resets to 9600 baud with break on, so the line stays down until SetLine; it also rearms
// the one-time warning and drops unsent output.
void CSimDevice::OpenLine()
{
    m_bLineOpen = true;
    m_nBaudRate = 9600;
    m_bBreak = true;
    m_bWarnedLine = false;
    m_output.clear();
}

void CSimDevice::CloseLine()
{
    m_bLineOpen = false;
    m_output.clear();
}

void CSimDevice::SetLine(std::uint32_t nBaudRate, bool bBreak)
{
    m_nBaudRate = nBaudRate;
    m_bBreak = bBreak;
}

bool CSimDevice::IsLineUp() const
{
    return m_bLineOpen && m_nBaudRate == kLineBaudRate && !m_bBreak;
}

void CSimDevice::OnSerialInput(const std::uint8_t* pData, std::size_t nCount)
{
    if (!IsCradle())
        return;
    if (!IsLineUp())
    {
        // At another rate, or with the line in break, the firmware sees noise.
        if (!m_bWarnedLine)
            m_fnSay(m_strName + ": bytes ignored, line is not at 4800 baud with break off");
        // Set even when already set, so the warning is printed once per OpenLine.
        m_bWarnedLine = true;
        return;
    }
    // Decoded records come back through HandleRecord, which may queue answers with Send.
    m_pParser->Feed(pData, nCount);
}

std::vector<std::uint8_t> CSimDevice::TakeOutput()
{
    std::vector<std::uint8_t> output;
    // The swap hands the buffer over and leaves m_output empty; with nothing sent the result is
    // empty.
    output.swap(m_output);
    return output;
}

void CSimDevice::Send(const std::vector<std::uint8_t>& frame)
{
    // Frames sent while the line is down are dropped, not kept for later.
    if (IsLineUp())
        m_output.insert(m_output.end(), frame.begin(), frame.end());
}

std::uint32_t CSimDevice::CradleClock(std::uint32_t nNow) const
{
    // Skew added in 64 bits, then cut to 32, e.g. nNow 1000 with skew -30 gives 970.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(nNow) + m_settings.nSkew);
}

std::uint8_t CSimDevice::TypeByte() const
{
    // As the firmware does: enabled while the end time lies ahead, unless forced off.
    const CSimTransponderSettings& transponder = m_settings.transponder;
    // Compared against the wall clock, not the period's nNow.
    const bool bEnabled = transponder.bEnabled &&
                          static_cast<std::int64_t>(transponder.nEndTime) > std::time(nullptr);
    // Bit 0 enabled, bits 2 to 4 the model; e.g. enabled with model 5 gives 1 | 20 = 21.
    return static_cast<std::uint8_t>((bEnabled ? 1 : 0) | (transponder.nModel & 7) << 2);
}

std::uint32_t CSimDevice::NewNonce()
{
    std::uint32_t nNonce = 0;
    // Zero marks "no request pending" in the stored nonces, so it is never handed out.
    while (nNonce == 0)
        nNonce = static_cast<std::uint32_t>(m_random());
    return nNonce;
}

void CSimDevice::OnPeriod(std::uint32_t nNow)
{
    if (!IsCradle())
        return;
    ++m_nPeriods;
    CSimTransponderSettings& transponder = m_settings.transponder;
    // Counts only cradle periods; charging stops at kFullBattery, and a higher value set by
    // SetBattery stays.
    if (m_settings.bDocked && m_nPeriods % kPeriodsPerBatteryMinute == 0 &&
        transponder.nBattery < kFullBattery)
        ++transponder.nBattery;
    SendCradleStatus(nNow);
    if (m_settings.bDocked)
        SendTransponderStatus();
}

void CSimDevice::SendCradleStatus(std::uint32_t nNow)
{
    CKiteRecord record;
    record.Begin(EKA_PROGRAM, EKA_CRADLE, CKiteRecord::kRecordType);
    CKiteField& payload = record.GetPayload();
    // A tag byte (0x24 opens the transponder status instead), firmware version, the identifier's
    // low 24 bits lowest first, cradle clock, then the confirmed flag.
    payload.PutByte(0x25).PutByte(m_settings.nVersion);
    for (unsigned n = 0; n < 3; ++n)
        payload.PutByte(static_cast<std::uint8_t>(m_settings.nIdentifier >> (8 * n)));
    payload.PutLong(CradleClock(nNow)).PutByte(m_bConfirmed ? 1 : 0);
    record.Encode();
    Send(record.GetFrame());
}

void CSimDevice::SendTransponderStatus()
{
    const CSimTransponderSettings& transponder = m_settings.transponder;
    CKiteRecord record;
    record.Begin(EKA_PROGRAM, EKA_CRADLE, CKiteRecord::kRecordType);
    CKiteField& payload = record.GetPayload();
    payload.PutByte(0x24).PutLong(0u).PutByte(transponder.nVersion).PutLong(transponder.nNumber);
    payload.PutLong(transponder.nEndTime)
        .PutLong(0u)
        .PutByte(TypeByte())
        .PutWord(transponder.nBattery);
    payload.PutWord(0);
    record.Encode();
    Send(record.GetFrame());
}

void CSimDevice::HandleRecord(CKiteRecord& record)
{
    if (record.GetSource() == CSimRecord::kWebServiceAddress)
        HandleWebRecord(record);
    else if (record.GetSource() == EKA_PROGRAM)
        HandleCommand(record);
}

void CSimDevice::HandleCommand(CKiteRecord& record)
{
    const CKiteField& payload = record.GetPayload();
    const std::uint8_t* p = payload.GetData();
    // Needs the record type, at least 5 payload bytes (command letter, fixed byte, 3 identifier
    // bytes) and the fixed byte in place.
    if (record.GetTypeByte() != CKiteRecord::kRecordType || payload.GetLength() < 5 ||
        p[1] != kFixedByte)
        return;
    const std::uint32_t nNow = static_cast<std::uint32_t>(std::time(nullptr));
    CSimRecord answer;
    if (record.GetDestination() == EKA_CRADLE)
    {
        // Commands carrying another cradle's identifier are ignored.
        if (ReadLittleEndian(p + 2, 3) != (m_settings.nIdentifier & 0xFFFFFF))
            return;
        answer.nDevice = m_settings.nIdentifier & 0xFFFFFF;
        // Drawn before the letter is checked; an unknown letter returns without storing it.
        answer.nNonce = NewNonce();
        if (p[0] == 'a')
        {
            answer.nKind = CSimRecord::ESRK_CRADLE_CONFIRMATION;
            answer.nVersion = m_settings.nVersion;
            answer.nConfirmed = m_bConfirmed ? 1 : 0;
            // Only the latest 'a' can be confirmed: a new request overwrites the stored nonce.
            m_nConfirmNonce = answer.nNonce;
        }
        else if (p[0] == 'd')
        {
            answer.nKind = CSimRecord::ESRK_TIME_QUERY;
            answer.nTime = CradleClock(nNow);
            m_nClockNonce = answer.nNonce;
        }
        else
            return;
    }
    else if (record.GetDestination() == EKA_TRANSPONDER)
    {
        const CSimTransponderSettings& transponder = m_settings.transponder;
        // Transponder commands need a docked transponder and 6 payload bytes, its 4-byte number at
        // p[2].
        if (!m_settings.bDocked || payload.GetLength() < 6 ||
            ReadLittleEndian(p + 2, 4) != transponder.nNumber)
            return;
        answer.nDevice = transponder.nNumber;
        answer.nNonce = NewNonce();
        answer.nTime = transponder.nEndTime;
        if (p[0] == 'b')
        {
            answer.nKind = CSimRecord::ESRK_SUBSCRIPTION_QUERY;
            answer.nTypeByte = TypeByte();
            answer.nVersion = transponder.nVersion;
            answer.nBattery = transponder.nBattery;
        }
        else if (p[0] == 'c')
        {
            answer.nKind = CSimRecord::ESRK_ACTIVATION_REQUEST;
            m_nActivationNonce = answer.nNonce;
        }
        else
            return;
    }
    else
        return;
    // Reaches the output only while the line is up.
    Send(answer.Encode(m_strSecret));
}

void CSimDevice::HandleWebRecord(CKiteRecord& record)
{
    CSimRecord web;
    const CSimRecord::ESimDecode nResult = CSimRecord::Decode(record.GetFrame(), m_strSecret, web);
    if (nResult != CSimRecord::ESD_OK)
    {
        m_fnSay(m_strName + ": record from the web service refused (" + std::to_string(nResult) +
                ")");
        return;
    }
    CSimTransponderSettings& transponder = m_settings.transponder;
    switch (web.nKind)
    {
    case CSimRecord::ESRK_CONFIRM_CRADLE:
        // Requiring a nonzero nonce keeps a cleared stored nonce from matching a reply carrying 0.
        if (web.nDevice == (m_settings.nIdentifier & 0xFFFFFF) && web.nNonce == m_nConfirmNonce &&
            web.nNonce)
        {
            m_bConfirmed = true;
            // Cleared so the same reply cannot be applied twice.
            m_nConfirmNonce = 0;
            m_fnSay(m_strName + ": confirmed");
            return;
        }
        break;
    case CSimRecord::ESRK_SET_CLOCK:
        if (web.nDevice == (m_settings.nIdentifier & 0xFFFFFF) && web.nNonce == m_nClockNonce &&
            web.nNonce)
        {
            // Skew is the web time minus now, e.g. web time 1000100 at now 1000000 gives +100, so
            // CradleClock then runs 100 seconds ahead.
            m_settings.nSkew =
                static_cast<std::int32_t>(static_cast<std::int64_t>(web.nTime) -
                                          static_cast<std::int64_t>(std::time(nullptr)));
            m_nClockNonce = 0;
            m_fnSay(m_strName + ": clock set");
            return;
        }
        break;
    case CSimRecord::ESRK_SET_END_TIME:
        if (m_settings.bDocked && web.nDevice == transponder.nNumber &&
            web.nNonce == m_nActivationNonce && web.nNonce)
        {
            transponder.nEndTime = web.nTime;
            transponder.bEnabled = true; // a renewal lifts a forced disable
            m_nActivationNonce = 0;
            m_fnSay(m_strName + ": transponder " + std::to_string(transponder.nNumber) +
                    " new end time " + std::to_string(web.nTime));
            // Echoes the web record's nonce so the service can pair the completion with its
            // request.
            CSimRecord done;
            done.nKind = CSimRecord::ESRK_ACTIVATION_DONE;
            done.nDevice = transponder.nNumber;
            done.nTime = transponder.nEndTime;
            done.nNonce = web.nNonce;
            Send(done.Encode(m_strSecret));
            return;
        }
        break;
    default:
        break;
    }
    // Reached for failed checks and for kinds this device does not handle.
    m_fnSay(m_strName + ": record from the web service ignored (not for this device, or stale)");
}

// Clearing the activation nonce refuses a reply to the previous transponder's request; a zero end
// time becomes 30 days from now.
void CSimDevice::Dock()
{
    m_settings.bDocked = true;
    m_nActivationNonce = 0;
    if (!m_settings.transponder.nEndTime)
        m_settings.transponder.nEndTime =
            static_cast<std::uint32_t>(std::time(nullptr)) + 30 * 24 * 3600;
}

void CSimDevice::Undock()
{
    m_settings.bDocked = false;
    m_nActivationNonce = 0;
}

void CSimDevice::Swap(const CSimTransponderSettings& transponder)
{
    // Undock and Dock both clear the activation nonce, and a new transponder with end time 0 gets
    // the default.
    Undock();
    m_settings.transponder = transponder;
    Dock();
}

bool CSimDevice::SetBattery(std::uint16_t nMinutes)
{
    if (!IsCradle() || !m_settings.bDocked)
        return false;
    m_settings.transponder.nBattery = nMinutes;
    // Sent at once instead of waiting for the next period, though only while the line is up.
    SendTransponderStatus();
    return true;
}
