// kite-langc: compiles a language source (UTF-8 text) into a binary language file.
//
//   kite-langc SOURCE.txt OUTPUT.lang
//
// Fails (exit code 1) on any mistake in the source, an unknown key, or a text whose printf
// conversions differ from the built-in English text; untranslated keys are warnings.
#include "localisation/DefaultLabels.h"
#include "tools/langc/LanguageSource.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s SOURCE.txt OUTPUT.lang\n", argv[0]);
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input)
    {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << input.rdbuf();

    CLanguageSource source;
    source.Parse(text.str());
    source.Check(kDefaultLabels, kDefaultLabelCount);
    for (const auto& strWarning : source.m_warnings)
        std::fprintf(stderr, "%s: warning: %s\n", argv[1], strWarning.c_str());
    for (const auto& strError : source.m_errors)
        std::fprintf(stderr, "%s: error: %s\n", argv[1], strError.c_str());
    if (!source.m_errors.empty())
        return 1;
    if (!source.m_file.Save(argv[2]))
    {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
