#pragma once

#include "cradle/D2XXDevice.h"
#include "tools/cradle-sim/SimOptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

class CKiteRecord;
class CSimLineParser;

// One simulated device on the bus: a USB bridge (description, configuration memory, serial
// line) and, for cradles, the cradle firmware with its docked transponder.
//
// Not thread-safe: the simulator's single loop drives it.
class CSimDevice
{
public:
    enum ESimDeviceKind
    {
        ESDK_CRADLE,       //!< a programmed cradle
        ESDK_BLANK_BRIDGE, //!< a cradle behind an unprogrammed bridge
        ESDK_OTHER,        //!< an FTDI device that is no cradle; says nothing
    };

    using Say = std::function<void(const std::string&)>;

    CSimDevice(ESimDeviceKind nKind, std::string strName, std::string strSerial,
               CSimCradleSettings settings, std::string strSecret, Say fnSay);
    ~CSimDevice();

    const std::string& GetName() const { return m_strName; }
    bool IsCradle() const { return m_nKind != ESDK_OTHER; }

    CD2XXDeviceInfo GetInfo() const;
    const CD2XXProgramData& GetEeprom() const { return m_eeprom; }
    void ProgramEeprom(const CD2XXProgramData& data);

    // The serial line: opened by one connection, configured, closed.
    void OpenLine();
    void CloseLine();
    void SetLine(std::uint32_t nBaudRate, bool bBreak);

    // Bytes the program wrote to the device.
    void OnSerialInput(const std::uint8_t* pData, std::size_t nCount);
    // Called every period: the status records.
    void OnPeriod(std::uint32_t nNow);
    // Bytes the device sent since the last call (only while its line is open and set up).
    std::vector<std::uint8_t> TakeOutput();

    void Dock();
    void Undock();
    // Sets the docked transponder's battery and sends its status at once; false when no
    // transponder is docked.
    bool SetBattery(std::uint16_t nMinutes);
    // Takes the docked transponder out (if any) and docks this one in its place.
    void Swap(const CSimTransponderSettings& transponder);
    const CSimTransponderSettings& GetTransponder() const { return m_settings.transponder; }
    bool IsDocked() const { return m_settings.bDocked; }
    std::uint32_t GetEndTime() const { return m_settings.transponder.nEndTime; }
    bool IsConfirmed() const { return m_bConfirmed; }
    std::uint32_t CradleClock(std::uint32_t nNow) const;

private:
    void HandleRecord(CKiteRecord& record);
    void HandleCommand(CKiteRecord& record);
    void HandleWebRecord(CKiteRecord& record);
    void Send(const std::vector<std::uint8_t>& frame);
    void SendCradleStatus(std::uint32_t nNow);
    void SendTransponderStatus();
    std::uint8_t TypeByte() const;
    std::uint32_t NewNonce();
    bool IsLineUp() const;

    ESimDeviceKind m_nKind;
    std::string m_strName;
    CSimCradleSettings m_settings;
    std::string m_strSecret;
    Say m_fnSay;
    CD2XXProgramData m_eeprom;
    std::unique_ptr<CSimLineParser> m_pParser;
    std::vector<std::uint8_t> m_output;
    bool m_bLineOpen = false;
    std::uint32_t m_nBaudRate = 9600;
    bool m_bBreak = true;
    bool m_bWarnedLine = false;
    bool m_bConfirmed = false;
    std::uint32_t m_nConfirmNonce = 0;    //!< of the last confirmation record (0: none)
    std::uint32_t m_nClockNonce = 0;      //!< of the last time query
    std::uint32_t m_nActivationNonce = 0; //!< of the last activation request
    unsigned m_nPeriods = 0;
    std::mt19937 m_random;
};
