// Writes an arbitrary recording into an MKV film the way a save does (the
// pictures copied, sound as PCM, texts as subtitles): the records of the
// first configuration go to the film's packet writer, the configurations
// after it as a save that follows them. Nothing may crash, hang or leak,
// and every failure comes back as a failure value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "export/output_format.h"
#include "fuzz/scratch_files.h"
#include "stream/channel.h"
#include "stream/stream_parser.h"
#include "video/film_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string out = ktr::fuzz::Scratch("film") + "/out.mkv";
    ktr::CStreamParser parser;
    parser.Append(data, size, true);
    std::unique_ptr<ktr::IOutputFormat> film;
    ktr::CStreamHeader header;
    ktr::CChannelSelection selection;
    bool begun = false;
    ktr::CTimeRecord lastTime{};
    ktr::StoredRecord none;
    for (int ev = parser.Next(); ev != ktr::CStreamParser::kNeedMore; ev = parser.Next()) {
        if (ev == ktr::CStreamParser::kHeader) {
            parser.FillHeader(header);
            if (!film) {
                film = ktr::CreateFilmFormat(ktr::kMkvFilm);
                selection.Reset(header.channels);
                for (const auto& e : header.channels) selection.Select(e.number, e.kind);
                if (!film->Check(header, selection).why.empty()) return 0;
                film->StartSave(header, selection);
            } else if (begun) {
                if (!selection.Fits(header.channels)) break;
                film->Header(header);
            }
        } else if (ev == ktr::CStreamParser::kTime) {
            parser.FillTime(lastTime);
            if (!film) continue;
            if (!begun) {
                if (film->Open(out, ktr::CreateMode::kReplace) != ktr::IoFailure::kNone) std::abort();
                if (film->Begin({header, selection, lastTime}) != ktr::IoFailure::kNone) break;
                begun = true;
            }
            if (film->Time(lastTime, none) != ktr::IoFailure::kNone) break;
        } else if (ev == ktr::CStreamParser::kData && film) {
            ktr::CDataRecord d;
            parser.FillData(d);
            const int kind = selection.KindOfSelected(d.channel);
            if (!selection.IsSelected(d.channel)) continue;
            if (!begun) {
                film->DataBeforeStart(d, kind);
                continue;
            }
            if (film->Data(d, kind, none) != ktr::IoFailure::kNone) break;
        }
    }
    if (film) film->Finish();
    return 0;
}
