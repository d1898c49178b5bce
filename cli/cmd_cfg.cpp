// ktr cfg FILE [--get PATH]: what the programs see in a settings or language
// file — the tree in the canonical text form, or one value of it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <ostream>
#include <streambuf>

#include "cli/commands.h"
#include "cli/texts.h"
#include "resources/text_ids.h"
#include "config/config.h"

namespace ktr::cli {

namespace {


struct CfgOptions {
    std::string file;
    std::string path;
    bool get = false;
};

// Standard output as a stream, written in pieces as the text is produced, so
// the text is never held whole (its indentation alone grows with the square
// of the depth). The first failed write is kept and ends the text.
class CStdoutBuf : public std::streambuf {
public:
    CStdoutBuf() { setp(m_buffer, m_buffer + sizeof m_buffer); }
    // 0, or the errno of the write that failed.
    int Error() const { return m_nError; }
    bool Finish() { return sync() == 0; }

protected:
    int_type overflow(int_type ch) override {
        if (sync() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    int sync() override {
        if (m_nError != 0) return -1;
        const char* p = pbase();
        while (p < pptr()) {
            ssize_t n = ::write(STDOUT_FILENO, p, static_cast<size_t>(pptr() - p));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_nError = n < 0 ? errno : EIO;
                return -1;
            }
            p += n;
        }
        setp(m_buffer, m_buffer + sizeof m_buffer);
        return 0;
    }

private:
    char m_buffer[64 * 1024];
    int m_nError = 0;
};

int RunCfg(const CfgOptions& o) {
    const ITextLookup& texts = CliTexts();
    CStdoutBuf buf;
    try {
        CConfig config;
        ConfigLimit refused = ConfigLimit::kNone;
        if (!ReadConfigFile(o.file, config, &refused)) {
            if (refused != ConfigLimit::kNone)
                std::fprintf(stderr, "ktr: %s: not read: it builds %s\n", o.file.c_str(),
                             ConfigLimitText(refused).c_str());
            else
                std::fprintf(stderr, "ktr: %s: %s\n", o.file.c_str(), texts.Lookup(kTextUnableToOpen).c_str());
            return 1;
        }
        std::ostream os(&buf);
        // A failed write stops the text at once instead of walking the rest.
        os.exceptions(std::ios::badbit);
        try {
            if (o.get)
                os << config.FirstValue(o.path) << '\n';
            else
                config.Write(os);
        } catch (const std::ios_base::failure&) {
        }
    } catch (const std::bad_alloc&) {
        // References can multiply a file's values beyond what memory holds.
        std::fprintf(stderr, "ktr: %s: out of memory while reading the file\n", o.file.c_str());
        return 1;
    }
    if (!buf.Finish()) {
        std::fprintf(stderr, "ktr: %s: %s\n", texts.Lookup(kTextWritingFailed).c_str(), std::strerror(buf.Error()));
        return 1;
    }
    return 0;
}

}  // namespace

void RegisterCfg(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<CfgOptions>();
    CLI::App* cmd = app.add_subcommand(
        "cfg", "Read a settings or language file and print the tree the programs see, in canonical form");
    cmd->add_option("FILE", options->file, "file in the configuration language")->required();
    CLI::Option* get = cmd->add_option(
        "--get", options->path, "print only the first value of the node at this slash-separated PATH");
    cmd->callback([options, get, &exitCode] {
        options->get = get->count() > 0;
        exitCode = RunCfg(*options);
    });
}

}  // namespace ktr::cli
