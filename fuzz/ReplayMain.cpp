// Replays a fuzz target's committed corpus without libFuzzer, for the sanitizer builds of GCC:
// every file of the given folders, in name order, once through LLVMFuzzerTestOneInput, each in
// a buffer of exactly its size (as libFuzzer passes it, so that a read past the end is caught).
// No new inputs are made. Exits 0 when every input ran; a fault ends the run at its input,
// whose name is the last one printed. An empty or missing corpus fails: it would prove nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize);
// Targets that prepare something once define it (libFuzzer calls it before the first input).
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* pArgc, char*** pArgv);

namespace
{

namespace fs = std::filesystem;

std::vector<fs::path> CorpusFiles(int argc, char** argv)
{
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i)
    {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(argv[i], error))
        {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
        if (error)
            std::fprintf(stderr, "%s: %s\n", argv[i], error.message().c_str());
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <corpus folder>...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    const std::vector<fs::path> files = CorpusFiles(argc, argv);
    if (files.empty())
    {
        std::fprintf(stderr, "no corpus files: nothing replayed\n");
        return 1;
    }
    for (const fs::path& file : files)
    {
        std::fprintf(stderr, "%s\n", file.c_str());
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        if (!in.eof() && in.fail())
        {
            std::fprintf(stderr, "%s: cannot be read\n", file.c_str());
            return 1;
        }
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        data.shrink_to_fit();
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}
