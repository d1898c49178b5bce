#pragma once
// `CMergeOrderDlg`: the order in which Merge joins its inputs. The chosen
// files are listed sorted by the time of their first time record; the user
// can drag them or move them with Up and Down, and a warning shows while a
// file starts earlier than the one before it (time would go backwards in
// the merged stream).
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <optional>
#include <string>
#include <vector>

#include "resources/text_lookup.h"
#include "splitter/recording_document.h"

namespace ktr {

class CMergeOrderDlg : public QDialog {
public:
    CMergeOrderDlg(const std::vector<std::string>& inputs, const ITextLookup& texts, QWidget* parent);

    // The files in the order shown (after the user's changes).
    std::vector<std::string> Order() const;
    // Whether some file starts earlier than the file before it.
    bool GoesBackwards() const { return !m_pWarning->isHidden(); }

    QListWidget* List() const { return m_pList; }
    QLabel* Warning() const { return m_pWarning; }
    void Move(int row, int by);

private:
    void Check();
    QString Text(int id) const;

    const ITextLookup& m_texts;
    QListWidget* m_pList;
    QLabel* m_pWarning;
    QPushButton* m_pUp;
    QPushButton* m_pDown;
};

}  // namespace ktr
