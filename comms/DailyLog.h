#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The program's daily log: "<data folder>Log/<YYYY-MM-DD>.log", one line per event,
// "<date> <time of day> <text>\r\n", appended across runs and never rotated. The file is
// chosen when the log opens: a run that passes midnight keeps writing into its first day's
// file. Logging is silently off when the folder or the file cannot be made. The folder is made
// 0700 and the files 0600: the log holds the owner's details. An open also makes private the
// folder and the "*.log" files an earlier build left readable to others (the user's own only).
//
// Thread contract: not locked. Only one thread uses a log at a time: the communication
// centre's thread while it runs, the thread that constructs and destroys the centre before it
// starts and after it has stopped. Other threads log by posting their text to the centre.
class CDailyLog
{
public:
    // Local wall-clock microseconds since 1970 carried as UTC (LocalMicroseconds in the program).
    using Clock = std::function<int64_t()>;

    // A line is formatted in this many bytes with its terminating zero; longer texts are cut.
    static constexpr std::size_t kLineSize = 4096;

    explicit CDailyLog(Clock clock = {});
    CDailyLog(const CDailyLog&) = delete;
    CDailyLog& operator=(const CDailyLog&) = delete;
    virtual ~CDailyLog();

    // Creates "<strDataFolder>Log/" and opens (or continues) today's file with the line
    // "KM log opened.". A log that is open is closed first. False: logging stays off.
    bool Open(const std::string& strDataFolder);
    // Writes one line and hands it to the system at once. Control characters in the text are
    // written escaped ("\r", "\n", "\x1b"; tab as it is), so a text is always one line: the C0
    // controls and DEL, the C1 controls (U+0080-U+009F, and bytes 0x80-0x9F outside any UTF-8
    // character) and the bidirectional overrides and isolates, these byte by byte ("\xc2\x9b").
    // Nothing when the log is off.
    void Write(std::string_view strText);
    // Writes "KM log closed." and closes the file, if open.
    void Close();

    bool IsOpen() const { return m_nFile >= 0; }
    // The open file's path; empty when the log is off.
    const std::string& GetPath() const { return m_strPath; }

    // "<strDataFolder>Log/".
    static std::string LogFolder(const std::string& strDataFolder);

private:
    Clock m_clock;
    int m_nFile = -1;
    std::string m_strPath;
};
