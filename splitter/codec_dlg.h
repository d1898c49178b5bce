#pragma once
// `CCodecDlg`: the choice of the video compressor when an AVI export or a
// film begins, listing the compressors this build can use for it: for AVI
// uncompressed frames first; for a film (MKV, MP4) first the container's
// default (the pictures copied, H.264), then the compressors its muxer can
// hold.
#include <QDialog>
#include <QListWidget>
#include <optional>
#include <string>

#include "resources/string_table.h"

namespace ktr {

class CCodecDlg : public QDialog {
public:
    // `extension`: "avi", "mkv" or "mp4".
    CCodecDlg(ETextLanguage language, const std::string& extension, QWidget* parent);
    // The chosen compressor's name (empty for a film's default); nothing
    // when the user cancels. The list starts at the choice of the previous
    // export of this run to the same kind of file.
    std::optional<std::string> Run();
    QListWidget* List() const { return m_pList; }

private:
    QListWidget* m_pList;
    std::string m_strExtension;
};

}  // namespace ktr
