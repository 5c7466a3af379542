// The support text sanitiser over a 10 MB log, beside GNU sed -E running the same 33 expressions
// (case-insensitive, in place on a fresh copy). Both read and write the whole text once per pass;
// bytes_per_second compares them. The same log as JSON lines (each line in a JSON string, with
// escaped line breaks) is read with the sanitiser's escaped forms.
#include "BenchmarkMain.hpp"
#include "Foundation/ShellRunner.hpp"
#include "LauncherDiagnostics/SupportLogSanitizer.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

const fs::path sed = "/usr/bin/sed";

// Launcher and Steam log lines, a few of them carrying credentials, repeated to 10 MB.
const std::string& logText() {
    static const std::string text = [] {
        const char* lines[] = {
            "[2026-03-01 10:00:01] Startup - updater built Feb 20 2026 01:02:03\n",
            "[2026-03-01 10:00:02] Downloading manifest from https://cdn.example/depot/123/manifest?code=AbC123&t=9\n",
            "[2026-03-01 10:00:03] Auth response {\"accessToken\": \"eyJhbGciOi.J9\\\"x\", \"accountId\": \"4711\"}\n",
            "[2026-03-01 10:00:04] LogHttp: request finished in 0.231 s, status 200, bytes 18233\n",
            "[2026-03-01 10:00:05] Process exited with code: 259; restarting helper\n",
            "[2026-03-01 10:00:06] CEF: renderer process started, pid 4412, gpu disabled\n",
            "[2026-03-01 10:00:07] Authorization: Bearer 0123456789abcdef for email=user@example.org\n",
            "[2026-03-01 10:00:08] Verifying installed files: 1834 of 2210 done\n",
        };
        std::string out;
        out.reserve(10 * 1024 * 1024 + 256);
        for (std::size_t i = 0; out.size() < 10 * 1024 * 1024; ++i) out += lines[i % (sizeof lines / sizeof *lines)];
        return out;
    }();
    return text;
}

// The same lines as a JSON-lines log carries them: each in a JSON string, its line break and the
// quote marks written as escapes.
const std::string& jsonLinesText() {
    static const std::string text = [] {
        std::string out;
        out.reserve(logText().size() * 2);
        const std::string_view log = logText();
        for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string_view::npos; start = end + 1) {
            out += R"({"level":"info","log":")";
            for (const char c : log.substr(start, end - start)) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            out += "\\n\"}\n";
        }
        return out;
    }();
    return text;
}

// The sanitiser's expressions in sed's extended syntax.
std::string sedScript() {
    std::string script;
    for (const auto& key : kw::SupportLogSanitizer::sensitiveKeys()) {
        script += "s/([?&]" + key + "=)[^&[:space:]\"']+/\\1<redacted>/gI\n";
        script += "s/(\"" + key + "\"[[:space:]]*:[[:space:]]*\")([^\"\\\\]|\\\\.)*/\\1<redacted>/gI\n";
        script += "s/(\\b" + key + "\\b[[:space:]]*[=:][[:space:]]*)((bearer|basic)[[:space:]]+)?[^&,;[:space:]\"']+/"
                  "\\1<redacted>/gI\n";
    }
    return script;
}

const fs::path& scratch() {
    // Never destroyed, so that the exit handler can still use it.
    static const fs::path* const folder = [] {
        std::string pattern = (fs::temp_directory_path() / "kw-sanitizer-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        std::ofstream(fs::path(pattern) / "script.sed") << sedScript();
        std::ofstream(fs::path(pattern) / "input.log", std::ios::binary) << logText();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratch(), ignored);
        });
        return new fs::path(pattern);
    }();
    return *folder;
}

void BM_SupportLogSanitizer(benchmark::State& state) {
    state.SetLabel("baseline: sed -E with the same expressions (BM_SedWithTheSameExpressions)");
    const std::string& text = logText();
    for (auto _ : state) {
        auto result = kw::SupportLogSanitizer::sanitize(text);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The escaped forms' share: the same log, as JSON lines.
void BM_SupportLogSanitizerJSONLines(benchmark::State& state) {
    state.SetLabel("baseline: the same lines as plain text (BM_SupportLogSanitizer)");
    const std::string& text = jsonLinesText();
    for (auto _ : state) {
        auto result = kw::SupportLogSanitizer::sanitize(text);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SedWithTheSameExpressions(benchmark::State& state) {
    state.SetLabel("baseline: sed -E, for BM_SupportLogSanitizer");
    std::error_code error;
    if (!fs::exists(sed, error)) {
        kwbench::unavailable(state, "GNU sed is not installed");
        return;
    }
    const fs::path& folder = scratch();
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(folder / "input.log", folder / "work.log", fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        auto result = kw::ShellRunner::run(sed, {"-E", "-i", "-f", (folder / "script.sed").string(),
                                                 (folder / "work.log").string()},
                                           {.timeoutSeconds = 600});
        if (result.exitCode != 0) {
            state.SkipWithError("sed failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * logText().size()));
}

BENCHMARK(BM_SupportLogSanitizer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SupportLogSanitizerJSONLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SedWithTheSameExpressions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

KW_BENCHMARK_MAIN()
