#pragma once

#include <string>
#include <string_view>

// Replaces the file at strPath with exactly these bytes: they go to a new temporary file in the
// same folder, which is flushed to disk and renamed over the old file, so a reader never sees a
// half-written or mixed file and a failed write leaves the old file as it was. The new file is
// readable and writable by its owner only. False (the temporary file removed, errno telling
// why) when any step fails.
bool WriteWholeFile(const std::string& strPath, std::string_view bytes);

// Writes all of bytes to the open file nFile, going on after interrupted or partial writes. False
// (errno telling why) when a write fails.
bool WriteAll(int nFile, std::string_view bytes);

// Makes a new file beside strPath, named strPath plus a unique suffix, close-on-exec and
// readable and writable by its owner only. Its descriptor, with strTempPath set, or -1.
int CreateFileBeside(const std::string& strPath, std::string& strTempPath);

// The whole content of the file at strPath; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& strPath, std::string& strBytes);
