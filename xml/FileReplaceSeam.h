#pragma once

// The moment a written file is about to replace the old one: the new text is in the temporary
// file, flushed to disk, and the rename is not yet done. Release builds do nothing here; test
// builds (KITE_TEST_HOOKS) link FileReplaceFault.cpp instead, which can stop the process at this
// point as a power cut or SIGKILL in the middle of saving would.

#include <string>

void BeforeFileReplace(const std::string& strPath);
