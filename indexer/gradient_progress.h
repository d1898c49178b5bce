#pragma once
// A progress bar that paints a banded colour gradient and a centred text
// whose colour changes exactly where the bar ends. Range and position are
// those of the QProgressBar underneath; colours are Windows-style values
// 0x00BBGGRR.
#include <QProgressBar>
#include <QString>
#include <cstdint>
#include <vector>

class QImage;

namespace ktr {

class CGradientProgressCtrl : public QProgressBar {
    Q_OBJECT
public:
    // Text modes (the text-mode field of the control's style).
    static constexpr int kTextModeMask = 0x0300;
    static constexpr int kTextPercent = 0x0100;
    static constexpr uint32_t kDefaultColour = 0xFF000000u;

    explicit CGradientProgressCtrl(QWidget* parent = nullptr);

    // With a non-empty format and a non-zero mode: show `format` (a text
    // with %d for the value and %% for a percent sign) in that mode;
    // otherwise show no text.
    void SetText(const QString& format, int mode);
    const QString& Text() const { return m_strText; }
    int TextMode() const { return m_nTextMode; }

    // Bar colours: `colour`, and `end` as the second one when non-zero
    // (otherwise the same colour twice). Returns kDefaultColour.
    uint32_t SetBarColour(uint32_t colour, uint32_t end = 0);
    // Colour of the empty part. Returns kDefaultColour.
    uint32_t SetBkColour(uint32_t colour);
    // Step width for a step; returns the previous one.
    int SetStep(int step);

    // The control as it paints itself, off screen.
    QImage Render() const;

    // The text for a value: `format` with %d replaced by the value and %%
    // by a percent sign; any other % sequence is shown as it stands.
    static QString FormatText(const QString& format, int value);

    std::vector<uint32_t> m_colors;
    uint32_t m_crBackground;
    uint32_t m_crTextOnBar;
    uint32_t m_crTextOnBackground;
    int m_nStep = 10;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_strText;
    int m_nTextMode = 0;
};

}  // namespace ktr
