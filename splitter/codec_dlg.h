#pragma once
// `CCodecDlg`: the choice of the video compressor when an AVI export begins,
// listing the compressors this build can use (uncompressed frames first).
#include <QDialog>
#include <QListWidget>
#include <optional>
#include <string>

#include "resources/string_table.h"

namespace ktr {

class CCodecDlg : public QDialog {
public:
    CCodecDlg(ETextLanguage language, QWidget* parent);
    // The chosen compressor's name; nothing when the user cancels. The list
    // starts at the choice of the previous export of this run.
    std::optional<std::string> Run();
    QListWidget* List() const { return m_pList; }

private:
    QListWidget* m_pList;
};

}  // namespace ktr
