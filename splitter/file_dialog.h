#pragma once
// `CMyFileDialog`: the save-file dialog for output names. It refuses the
// files the same operation reads from (the source, the inputs of a merge)
// with text 169 and stays open. Also the open-file dialog of Open.
#include <QFileDialog>
#include <optional>
#include <string>
#include <vector>

#include "resources/text_lookup.h"

namespace ktr {

// A filter in the "Name (*.a)|*.a|Name (*.b)|*.b||" form as Qt name filters.
QStringList FileDialogFilters(const QString& filter);

class CMyFileDialog : public QFileDialog {
public:
    CMyFileDialog(bool openDialog, const QString& defaultExt, const QString& initialName, const QString& filter,
                  const ITextLookup& texts, QWidget* parent);

    // The chosen path, or nothing when the user cancelled.
    std::optional<std::string> Run();

    std::string m_sourcePath;
    std::vector<std::string> m_otherPaths;

    // Whether `path` names the source or one of the other refused paths.
    bool Refuses(const std::string& path) const;

protected:
    void accept() override;

private:
    const ITextLookup& m_texts;
    bool m_bOpen;
};

}  // namespace ktr
