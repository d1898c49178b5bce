/*
 * Ties the manifest to a save in two steps around it. Prepare hangs a recorder's ledger on the
 * controller's context as a tap and wraps the codec question so that the answer is kept. Finish
 * takes both off again, then builds a description and an equivalent command line from the
 * controller's state and has the recorder turn them into the document. The check box reaches
 * Finish only through the settings, so the two share no object.
 */
#include "splitter/save_manifest.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QSettings>
#include <filesystem>

#include "export/batch_plan.h"
#include "export/splitter_controller.h"
#include "manifest/manifest.h"
#include "resources/window_texts.h"

namespace ktr {

namespace {

constexpr const char* kManifestSetting = "save/manifest";

// The configuration index (as `ktr info` numbers them) of the header at `offset`.
int ConfigurationIndex(const std::string& path, int64_t offset) {
    // Relies on configurations coming in rising offset order: with headers at 0, 500 and 900,
    // offset 500 gives 1, while 700 stops at 900 and gives 0, as does running out of
    // configurations.
    for (int i = 0;; ++i) {
        std::optional<CStreamHeader> h = ReadConfiguration(path, i);
        if (!h || h->offset > offset) return 0;
        if (h->offset == offset) return i;
    }
}

}  // namespace

bool ManifestWanted() { return QSettings().value(kManifestSetting, false).toBool(); }

void AddManifestCheckBox(QFileDialog& dialog, const QString& label) {
    auto* box = new QCheckBox(label, &dialog);
    box->setObjectName("manifestCheckBox");
    box->setChecked(ManifestWanted());
    // The non-native dialog lays itself out on a grid: the box goes below.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) grid->addWidget(box, grid->rowCount(), 0, 1, -1);
    // With the box as context object the connection ends with it; a cancelled dialog leaves the
    // setting as it was.
    QObject::connect(&dialog, &QDialog::accepted, box,
                     [box] { QSettings().setValue(kManifestSetting, box->isChecked()); });
}

// Defined here, where CManifestRecorder is complete, because the header only declares it and the
// unique_ptr member must be able to delete it.
CSaveManifest::CSaveManifest() = default;
CSaveManifest::~CSaveManifest() = default;

// The chooser set here holds `this` and `ui`, so both must live until Finish replaces it. The
// check box is not consulted yet.
void CSaveManifest::Prepare(CSplitterController& controller, ISplitterUi& ui) {
    m_strCodec.clear();
    m_pUi = &ui;
    const CStreamHeader* config = controller.CurrentConfiguration();
    if (!config || controller.SourcePath().empty()) return;
    m_pRecorder = std::make_unique<CManifestRecorder>(controller.SourcePath());
    m_pRecorder->Ledger().Reset(*config);
    controller.Context().SetTap(&m_pRecorder->Ledger());
    // The compressor chosen is part of the request.
    controller.Context().SetCodecChooser([this, &ui](std::string_view extension) {
        std::optional<std::string> codec = ui.ChooseCodec(std::string(extension));
        // A declined choice is stored as empty, yet returned unchanged so the caller still sees
        // the refusal.
        m_strCodec = codec.value_or("");
        return codec;
    });
}

std::string CSaveManifest::Finish(CSplitterController& controller) {
    // The tap points into the recorder, which dies when this method returns, so it is detached
    // before any early return.
    controller.Context().SetTap(nullptr);
    if (ISplitterUi* ui = m_pUi) {
        controller.Context().SetCodecChooser(
            [ui](std::string_view extension) { return ui->ChooseCodec(std::string(extension)); });
    }
    std::unique_ptr<CManifestRecorder> recorder = std::move(m_pRecorder);
    // An empty result therefore also means that no manifest was due.
    if (!recorder || !controller.LastSucceeded() || !ManifestWanted() || !controller.OutputFormat()) return {};
    const CSplitContext& ctx = controller.Context();
    const std::string& source = controller.SourcePath();
    std::string out = ctx.OutputPath();
    SaveDescription r;
    r.point = ConfigurationIndex(source, recorder->Ledger().Configurations().front().offset);
    r.channels = controller.Selection().Chosen();
    if (ctx.StartTime() != kNoStart) r.start = ctx.StartTime();
    if (ctx.EndTime() != kNoEnd) r.end = ctx.EndTime();
    r.split = ctx.SizeLimit();
    r.format = controller.OutputFormat()->extension;
    r.codec = m_strCodec;
    r.keepTime = ctx.KeepTime() && controller.OutputFormat()->takesKeepTime;
    r.output = std::filesystem::path(out).filename().string();
    // The ktr command that makes the same outputs.
    std::vector<std::string> command = {"ktr", "save", source, "-o", out, "--point", std::to_string(r.point)};
    std::string list;
    for (int n : r.channels) list += (list.empty() ? "" : ",") + std::to_string(n);
    command.insert(command.end(), {"-c", list});
    // Tests the optional, not its value, so a start of 0 is still passed on.
    if (r.start) command.insert(command.end(), {"--start", std::to_string(*r.start)});
    if (r.end) command.insert(command.end(), {"--end", std::to_string(*r.end)});
    if (r.split) command.insert(command.end(), {"--split", std::to_string(r.split)});
    if (!r.codec.empty()) command.insert(command.end(), {"--codec", r.codec});
    if (r.keepTime) command.push_back("--keep-time");
    command.push_back("--manifest");
    std::string why;
    nlohmann::json doc = recorder->Document("lanyx", LANYX_VERSION, r, command, ctx.OutputFiles(), &why);
    if (doc.is_null()) return why;
    // The outputs were agreed to be written or replaced; so is their manifest.
    if (!WriteManifest(ManifestPathFor(out), doc, true, &why)) return why;
    return {};
}

}  // namespace ktr
