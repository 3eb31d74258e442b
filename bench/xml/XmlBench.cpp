// Parsing, the reply round trip and Base64 of CXmlDocument against established libraries, on
// documents generated here (deterministic): a web reply, a settings file, and 1 MB and 16 MB
// documents of nested elements with attributes, text and entity references. memchr for "<" over
// the same bytes is the limit no parser can beat.
#include "xml/XmlDocument.h"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <openssl/evp.h>
#include <pugixml.hpp>
#include <tinyxml2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

// Shared by MakeReply, which writes these names in this order, and by the four reply round trips,
// which look each one up, so adding a name here adds it to both.
const char* const s_replyAttributes[] = {"type",   "transponder", "model",   "version",
                                         "end",    "days",        "owner",   "email",
                                         "mobile", "notify",      "country", "rawdata"};

// Builds one self-closing message element with twelve attributes; one value carries a numeric
// character reference, so each parser must also resolve a reference.
std::string MakeReply()
{
    std::string strText = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<message";
    const char* const values[] = {"3",
                                  "4711042",
                                  "KITE-X2",
                                  "2.14",
                                  "1767225600",
                                  "365",
                                  "Ren&#233;e Marchal",
                                  "rene@example.org",
                                  "+41790000000",
                                  "1",
                                  "CH",
                                  "AAECAwQFBgcICQ=="};
    // The count 12 must match the lengths of both s_replyAttributes and values, or the loop reads
    // past one of them.
    for (size_t n = 0; n < 12; ++n)
    {
        strText += std::string(" ") + s_replyAttributes[n] + "=\"" + values[n] + "\"";
    }
    strText += "/>\n";
    return strText;
}

std::string MakeSettings()
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<settings language=\"9\" email=\"1\" sms=\"0\" days=\"14\" "
           "server=\"https://kite.example.org\" "
           "programmer=\"0\" lastcheck=\"1765843200\" window=\"120,80\">\n"
           "  <owner first=\"Ren&#233;e\" last=\"Marchal\" street=\"Rue du Lac 4\" zip=\"1003\" "
           "city=\"Lausanne\"/>\n"
           "</settings>\n";
}

// Nested elements with attributes, text and references, to about nBytes.
std::string MakeLargeDocument(size_t nBytes)
{
    // A fixed seed and a linear congruential step make the same document on every run, so results
    // stay comparable between runs and machines.
    uint32_t nRandom = 12345;
    auto next = [&nRandom]
    {
        nRandom = nRandom * 1103515245u + 12345u;
        // Keeps bits 16 to 30 of the state, so every draw lies in 0 to 32767.
        return (nRandom >> 16) & 0x7FFF;
    };
    std::string strText = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<log version=\"2\">\n";
    // The size is checked only before each entry, so the document ends slightly above nBytes, plus
    // the closing log tag.
    for (uint32_t nEntry = 0; strText.size() < nBytes; ++nEntry)
    {
        strText += " <entry id=\"" + std::to_string(nEntry) + "\" time=\"" +
                   std::to_string(1765843200 + next()) + "\" kind=\"relay &amp; check\">\n";
        // One to four records per entry, so nesting depth is fixed but element counts vary.
        const uint32_t nRecords = 1 + next() % 4;
        for (uint32_t n = 0; n < nRecords; ++n)
        {
            // Each record mixes double- and single-quoted attributes, numeric and named references
            // in attributes and in text, and a self-closing child, so every parser does the same
            // kinds of work.
            strText += "  <record transponder=\"" + std::to_string(4700000 + next()) +
                       "\" days=\"" + std::to_string(next() % 400) +
                       "\">\n   <owner name=\"Ren&#233;e " + std::to_string(next()) +
                       "\" city='Z&#252;rich &apos;Altstadt&apos;'/>\n   <note>Battery " +
                       std::to_string(next() % 100) +
                       "% &lt;ok&gt; &amp; subscription extended</note>\n  </record>\n";
        }
        // A comment per entry makes the parsers skip comments as well.
        strText += "  <!-- entry " + std::to_string(nEntry) + " -->\n </entry>\n";
    }
    strText += "</log>\n";
    return strText;
}

// The map is built on the first call, before any timing loop, and it builds all four documents at
// once, so even the small benchmarks pay for the 16 MB one at start-up; at() throws for any index
// other than 0 to 3.
const std::string& Document(int nWhich)
{
    static const std::map<int, std::string> s_documents = {
        {0, MakeReply()},
        {1, MakeSettings()},
        {2, MakeLargeDocument(1 << 20)},
        {3, MakeLargeDocument(16 << 20)},
    };
    return s_documents.at(nWhich);
}

const char* DocumentName(int nWhich)
{
    // Indexed without a check; nWhich must be 0 to 3, matching Document.
    static const char* const s_names[] = {"reply", "settings", "1MB", "16MB"};
    return s_names[nWhich];
}

// Parse only.

void ParseKite(benchmark::State& state, int nWhich)
{
    // Held by reference outside the loop, so only parsing is timed, while the document object's
    // construction and destruction inside the loop are counted.
    const std::string& strText = Document(nWhich);
    for (auto _ : state)
    {
        CXmlDocument document;
        benchmark::DoNotOptimize(document.SetText(strText));
    }
    // The byte count lets the report show throughput, comparable across parsers and with
    // MemchrLimit.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strText.size()));
}

void ParsePugixml(benchmark::State& state, int nWhich)
{
    const std::string& strText = Document(nWhich);
    for (auto _ : state)
    {
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_buffer(strText.data(), strText.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strText.size()));
}

void ParseTinyxml2(benchmark::State& state, int nWhich)
{
    const std::string& strText = Document(nWhich);
    for (auto _ : state)
    {
        tinyxml2::XMLDocument document;
        benchmark::DoNotOptimize(document.Parse(strText.data(), strText.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strText.size()));
}

void ParseExpat(benchmark::State& state, int nWhich)
{
    const std::string& strText = Document(nWhich);
    for (auto _ : state)
    {
        // A new parser per iteration, with isFinal set to 1 below, so the whole text is one
        // complete parse; the int cast holds even for the 16 MB document.
        XML_Parser parser = XML_ParserCreate(nullptr);
        benchmark::DoNotOptimize(
            XML_Parse(parser, strText.data(), static_cast<int>(strText.size()), 1));
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strText.size()));
}

void MemchrLimit(benchmark::State& state, int nWhich)
{
    const std::string& strText = Document(nWhich);
    for (auto _ : state)
    {
        size_t nCount = 0;
        const char* p = strText.data();
        const char* pEnd = p + strText.size();
        // Stops when memchr finds no more '<' and returns null; the length shrinks as p advances,
        // so the search never reads past the text.
        while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(pEnd - p)))))
        {
            ++nCount;
            // Steps past the found byte; without this memchr would find the same '<' forever.
            ++p;
        }
        benchmark::DoNotOptimize(nCount);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strText.size()));
}

// The reply round trip: parse, find "message", read all its attributes as strings.

void ReplyKite(benchmark::State& state)
{
    const std::string& strText = Document(0);
    for (auto _ : state)
    {
        CXmlDocument document;
        document.SetText(strText);
        // Selects the element that the following GetAttribute calls read from.
        document.FindElement("message");
        for (const char* pszName : s_replyAttributes)
        {
            benchmark::DoNotOptimize(document.GetAttribute(pszName));
        }
    }
}

void ReplyPugixml(benchmark::State& state)
{
    const std::string& strText = Document(0);
    for (auto _ : state)
    {
        pugi::xml_document document;
        document.load_buffer(strText.data(), strText.size());
        // child() looks only among the document's top-level nodes, where message is the root
        // element.
        const pugi::xml_node message = document.child("message");
        for (const char* pszName : s_replyAttributes)
        {
            // Copied into a std::string so pugixml pays for the same string results the round trip
            // asks of every parser.
            benchmark::DoNotOptimize(std::string(message.attribute(pszName).value()));
        }
    }
}

void ReplyTinyxml2(benchmark::State& state)
{
    const std::string& strText = Document(0);
    for (auto _ : state)
    {
        tinyxml2::XMLDocument document;
        document.Parse(strText.data(), strText.size());
        // Guarded below because the element or an attribute can be missing; a null pointer must
        // not reach std::string.
        const tinyxml2::XMLElement* pMessage = document.FirstChildElement("message");
        for (const char* pszName : s_replyAttributes)
        {
            const char* pszValue = pMessage ? pMessage->Attribute(pszName) : nullptr;
            benchmark::DoNotOptimize(std::string(pszValue ? pszValue : ""));
        }
    }
}

void ReplyExpat(benchmark::State& state)
{
    const std::string& strText = Document(0);
    struct CValues
    {
        std::vector<std::string> values;
    } values;
    // Captures nothing, so it converts to the plain function pointer expat needs; its results
    // reach it only through the user-data pointer.
    auto onStart = [](void* pUser, const XML_Char* pszName, const XML_Char** ppAttributes)
    {
        auto* pValues = static_cast<CValues*>(pUser);
        if (std::strcmp(pszName, "message") != 0)
        {
            return;
        }
        // Values are collected in s_replyAttributes order, not document order, and a missing
        // attribute is skipped rather than stored as empty.
        for (const char* pszWanted : s_replyAttributes)
        {
            // Expat passes attributes as name, value pairs ending in a null name, hence the step
            // of two.
            for (const XML_Char** pp = ppAttributes; *pp; pp += 2)
            {
                if (std::strcmp(pp[0], pszWanted) == 0)
                {
                    pValues->values.emplace_back(pp[1]);
                    break;
                }
            }
        }
    };
    for (auto _ : state)
    {
        // Clearing rather than recreating the vector keeps its capacity, so later iterations do
        // not reallocate.
        values.values.clear();
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &values);
        XML_SetStartElementHandler(parser, onStart);
        XML_Parse(parser, strText.data(), static_cast<int>(strText.size()), 1);
        XML_ParserFree(parser);
        benchmark::DoNotOptimize(values.values.data());
    }
}

// The settings round trip: parse, find "settings", read three of its attributes.

const char* const s_settingsAttributes[] = {"language", "days", "server"};

void SettingsKite(benchmark::State& state)
{
    const std::string& strText = Document(1);
    for (auto _ : state)
    {
        CXmlDocument document;
        document.SetText(strText);
        document.FindElement("settings");
        for (const char* pszName : s_settingsAttributes)
        {
            benchmark::DoNotOptimize(document.GetAttribute(pszName));
        }
    }
}

void SettingsPugixml(benchmark::State& state)
{
    const std::string& strText = Document(1);
    for (auto _ : state)
    {
        pugi::xml_document document;
        document.load_buffer(strText.data(), strText.size());
        const pugi::xml_node settings = document.child("settings");
        for (const char* pszName : s_settingsAttributes)
        {
            benchmark::DoNotOptimize(std::string(settings.attribute(pszName).value()));
        }
    }
}

// Base64 of 1 MB of bytes.

const std::string& RandomBytes()
{
    // Built once on the first call, outside every timing loop; each byte is the top eight bits of
    // one step of a fixed-seed generator.
    static const std::string s_strBytes = []
    {
        std::string strBytes(1 << 20, '\0');
        uint32_t nRandom = 99;
        for (char& c : strBytes)
        {
            nRandom = nRandom * 1664525u + 1013904223u;
            c = static_cast<char>(nRandom >> 24);
        }
        return strBytes;
    }();
    return s_strBytes;
}

std::string PlainBase64()
{
    const std::string& strBytes = RandomBytes();
    // Four characters per started group of three bytes, plus one for the terminating zero
    // EVP_EncodeBlock writes: 1,048,576 bytes give 349,526 groups, 1,398,104 characters and
    // 1,398,105 bytes.
    std::string strText(4 * ((strBytes.size() + 2) / 3) + 1, '\0');
    const int nLength = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(strText.data()),
                                        reinterpret_cast<const unsigned char*>(strBytes.data()),
                                        static_cast<int>(strBytes.size()));
    // EVP_EncodeBlock's return excludes the terminating zero, so this trims the string to the
    // Base64 text alone.
    strText.resize(static_cast<size_t>(nLength));
    return strText;
}

void EncodeKite(benchmark::State& state)
{
    const std::string& strBytes = RandomBytes();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(CXmlDocument::EncodeBase64(strBytes.data(), strBytes.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strBytes.size()));
}

void EncodeOpenssl(benchmark::State& state)
{
    const std::string& strBytes = RandomBytes();
    // Allocated once, so the timed loop measures only the encoding.
    std::vector<unsigned char> out(4 * ((strBytes.size() + 2) / 3) + 1);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(
            EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(strBytes.data()),
                            static_cast<int>(strBytes.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strBytes.size()));
}

void DecodeKite(benchmark::State& state, bool bLines)
{
    const std::string& strBytes = RandomBytes();
    // bLines picks the text CXmlDocument::EncodeBase64 makes; otherwise it is the single-block
    // OpenSSL text, so both kinds of input are decoded.
    const std::string strText =
        bLines ? CXmlDocument::EncodeBase64(strBytes.data(), strBytes.size()) : PlainBase64();
    // The call with no buffer has its return used as the output size; the timed calls then decode
    // into this same vector.
    std::vector<unsigned char> out(CXmlDocument::DecodeBase64(strText, nullptr, 0));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(CXmlDocument::DecodeBase64(strText, out.data(), out.size()));
    }
    // Counted in decoded bytes, as the encode benchmarks count input bytes, so both directions
    // report the same unit.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strBytes.size()));
}

void DecodeOpenssl(benchmark::State& state)
{
    const std::string& strBytes = RandomBytes();
    const std::string strText = PlainBase64();
    // Decoding yields at most three bytes per four characters, so the text's length is always
    // enough.
    std::vector<unsigned char> out(strText.size());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(
            EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(strText.data()),
                            static_cast<int>(strText.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strBytes.size()));
}

// The console report, then each of ours beside its peer as a ratio: the peer's CPU time over
// ours (above 1: ours is faster), from the medians when repeated.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    // Plain text: the report is mostly read from files and logs.
    CRatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            const std::string strName = run.benchmark_name();
            // Of the aggregates only the median is kept; mean, standard deviation and the rest are
            // skipped.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
            {
                continue;
            }
            // An aggregate's run name lacks the aggregate suffix, so the median is stored under
            // the same key as the plain runs.
            const std::string strKey =
                run.run_type == Run::RT_Aggregate ? run.run_name.str() : strName;
            // Without repetitions the first run is kept; with them the median replaces it.
            if (run.run_type == Run::RT_Aggregate || !m_times.contains(strKey))
            {
                m_times[strKey] = run.GetAdjustedCPUTime();
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        struct CPair
        {
            std::string strOurs;
            std::string strPeer;
        };
        std::vector<CPair> pairs;
        for (const char* pszDocument : {"reply", "settings", "1MB", "16MB"})
        {
            // These strings must match the names RegisterAll gives, or the pair is silently
            // missing from the table.
            pairs.push_back({std::string("Parse/kite/") + pszDocument,
                             std::string("Parse/pugixml/") + pszDocument});
        }
        pairs.push_back({"Reply/kite", "Reply/pugixml"});
        pairs.push_back({"Settings/kite", "Settings/pugixml"});
        pairs.push_back({"Base64Encode/kite", "Base64Encode/openssl"});
        pairs.push_back({"Base64Decode/kite_lines", "Base64Decode/openssl"});
        std::printf("\n%-26s %-24s %s\n", "ours", "peer", "peer time / ours");
        for (const CPair& pair : pairs)
        {
            const auto ours = m_times.find(pair.strOurs);
            const auto peer = m_times.find(pair.strPeer);
            // A pair appears only when both sides ran, for instance not when a filter left one
            // out, and never when ours took zero time.
            if (ours != m_times.end() && peer != m_times.end() && ours->second > 0)
            {
                // Peer time over ours: a peer at 2.0 ms and ours at 1.0 ms prints 2.00x.
                std::printf("%-26s %-24s %.2fx\n", pair.strOurs.c_str(), pair.strPeer.c_str(),
                            peer->second / ours->second);
            }
        }
    }

private:
    std::map<std::string, double> m_times;
};

void RegisterAll()
{
    // Five benchmarks per document, each bound to its document index; the names make up the keys
    // CRatioReporter pairs.
    for (int nWhich = 0; nWhich < 4; ++nWhich)
    {
        const std::string strSuffix = std::string("/") + DocumentName(nWhich);
        benchmark::RegisterBenchmark(("Parse/kite" + strSuffix).c_str(), ParseKite, nWhich);
        benchmark::RegisterBenchmark(("Parse/pugixml" + strSuffix).c_str(), ParsePugixml, nWhich);
        benchmark::RegisterBenchmark(("Parse/tinyxml2" + strSuffix).c_str(), ParseTinyxml2, nWhich);
        benchmark::RegisterBenchmark(("Parse/expat" + strSuffix).c_str(), ParseExpat, nWhich);
        benchmark::RegisterBenchmark(("Parse/memchr" + strSuffix).c_str(), MemchrLimit, nWhich);
    }
    benchmark::RegisterBenchmark("Reply/kite", ReplyKite);
    benchmark::RegisterBenchmark("Reply/pugixml", ReplyPugixml);
    benchmark::RegisterBenchmark("Reply/tinyxml2", ReplyTinyxml2);
    benchmark::RegisterBenchmark("Reply/expat", ReplyExpat);
    benchmark::RegisterBenchmark("Settings/kite", SettingsKite);
    benchmark::RegisterBenchmark("Settings/pugixml", SettingsPugixml);
    benchmark::RegisterBenchmark("Base64Encode/kite", EncodeKite);
    benchmark::RegisterBenchmark("Base64Encode/openssl", EncodeOpenssl);
    benchmark::RegisterBenchmark("Base64Decode/kite_lines", DecodeKite, true);
    benchmark::RegisterBenchmark("Base64Decode/kite_plain", DecodeKite, false);
    benchmark::RegisterBenchmark("Base64Decode/openssl", DecodeOpenssl);
}

} // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    // Registration comes first so that flags such as a filter, read here, also apply to these
    // benchmarks.
    benchmark::Initialize(&argc, argv);
    // Any argument the library did not take ends the program with status 1 before running
    // anything.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    CRatioReporter reporter;
    // The custom reporter prints the usual table and then, from Finalize, the ratio table.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
