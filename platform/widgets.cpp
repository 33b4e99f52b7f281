#include "platform/widgets.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QWindow>
#include <cmath>

#include "platform/application.h"
#include "platform/handler.h"

#ifdef ORVANEL_HAVE_ZLIB
#include <zlib.h>
#endif

namespace orvanel {

void place(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(left, top, width, height);
}

void setTextColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Active, role, colour);
    p.setColor(QPalette::Inactive, role, colour);
    p.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    widget->setPalette(p);
}

void setPaletteColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(role, colour);
    widget->setPalette(p);
}

QPalette seedPalette() {
    QPalette p(QColor(240, 240, 240));
    p.setColor(QPalette::Highlight, QColor(0, 120, 215));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::PlaceholderText, QColor(110, 110, 110));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    // Every colour set, so that none of them comes from the desktop's palette.
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto group = static_cast<QPalette::ColorGroup>(g);
            const auto role = static_cast<QPalette::ColorRole>(r);
            p.setColor(group, role, p.color(group, role));
        }
    return p;
}

double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& colour, const QColor& behind) {
    // A little above the least, so that a text's anti-aliasing and a button's gradient keep it.
    constexpr double kAimed = kTextContrast + 0.15;
    if (contrastRatio(colour, behind) >= kAimed) return colour;
    const bool lightBehind = contrastRatio(behind, Qt::black) > contrastRatio(behind, Qt::white);
    const QColor toward = lightBehind ? QColor(Qt::black) : QColor(Qt::white);
    const auto mixed = [&](double t) {
        const auto mix = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
        return QColor(mix(colour.red(), toward.red()), mix(colour.green(), toward.green()),
                      mix(colour.blue(), toward.blue()));
    };
    // The least step towards black (or white) that reaches it, the hue kept.
    double low = 0, high = 1;
    for (int i = 0; i < 30; ++i) {
        const double t = (low + high) / 2;
        (contrastRatio(mixed(t), behind) >= kAimed ? high : low) = t;
    }
    return mixed(high);
}

QPushButton* pushButton(const QString& name, const QString& caption, const QString& hint, QWidget* parent,
                        int left, int top, int width, int height) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    place(button, left, top, width, height);
    return button;
}

QFont fittedFont(QFont font, const std::function<bool(const QFontMetrics&)>& fits) {
    while (font.pixelSize() > 7 && !fits(QFontMetrics(font))) font.setPixelSize(font.pixelSize() - 1);
    return font;
}

QFont uiFont(int pixelSize, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial"), QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

namespace {
// The bytes of a font file, unpacked once if it is packed (.gz). FreeType reads a packed file
// through an unpacking stream, and Qt 6.8 has it open an application font's file afresh for the
// text it lays out: registered by its path, the face was unpacked anew for every line shown.
QByteArray fontFileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > (1 << 20)) return {};
    const QByteArray packed = file.readAll();
    if (!path.endsWith(QLatin1String(".gz"))) return packed;
#ifdef ORVANEL_HAVE_ZLIB
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return {};  // gzip framing
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    stream.avail_in = static_cast<uInt>(packed.size());
    QByteArray bytes;
    int status = Z_OK;
    while (status == Z_OK && bytes.size() < (8 << 20)) {  // a face of one size is some 100 kB
        char chunk[65536];
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        bytes.append(chunk, static_cast<qsizetype>(sizeof chunk - stream.avail_out));
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? bytes : QByteArray();
#else
    return {};
#endif
}

// Debian's fontconfig turns bitmap faces away by default, and Qt takes only the first size of a
// face that holds several, so the 8 x 14 Terminus face is registered on its own, from its own
// file (xfonts-terminus, in the system's font folders), as an application font. Its family is
// taken as registered: FreeType names it "Terminus" on Debian 12 and "xos4 Terminus" on Debian 13.
QString terminusFamily() {
    static const QString family = [] {
        for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            for (const char* file : {"ter-u14n_unicode.pcf.gz", "ter-u14n.pcf.gz"}) {
                const QByteArray bytes =
                    fontFileBytes(data + QStringLiteral("/fonts/X11/misc/") + QLatin1String(file));
                if (bytes.isEmpty()) continue;
                const QStringList families =
                    QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFontFromData(bytes));
                if (!families.isEmpty()) return families.first();
            }
        }
        return QString();
    }();
    return family;
}

// A bitmap face keeps its pixels at any scale: on a scaled screen its glyphs come out small and
// far apart, so there only scalable faces are used.
bool screenScaled() {
    return qGuiApp && !qFuzzyCompare(qGuiApp->devicePixelRatio(), 1.0);
}
}  // namespace

QFont fixedFont(int pixelSize) {
    QStringList families;
    if (!screenScaled()) {
        if (const QString terminus = terminusFamily(); !terminus.isEmpty()) families << terminus;
        families << QStringLiteral("Fixedsys");
    }
    families << QStringLiteral("Liberation Mono") << QStringLiteral("DejaVu Sans Mono")
             << QStringLiteral("Courier New") << QStringLiteral("Monospace");
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    return font;
}

// ---- TForm

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    // Hints show over every window of the program, not only over the active one.
    setAttribute(Qt::WA_AlwaysShowToolTips);
}

void TForm::setClientSize(int width, int height) {
    setFixedSize(width, height);
}

void TForm::setOuterSize(const QSize& outer) {
    m_outerSize = outer;
    resize(outer);
    fitOuterSize();
}

void TForm::fitOuterSize() {
    if (!m_outerSize.isValid()) return;
    const QSize frame = frameGeometry().size() - size();
    if (frame.isEmpty()) return;  // not framed yet, or no window manager: no frame to count
    const QSize client = m_outerSize - frame;
    m_outerSize = QSize();  // once: afterwards the size is the user's
    if (client.isValid()) resize(client);
}

// The window manager reports the frame with the first move or resize after framing the window.
void TForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    fitOuterSize();
}

void TForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitOuterSize();
}

void TForm::moveFrameTo(const QPoint& corner) {
    // Once the native window exists, move() places the client area at the point, offset by the
    // frame as far as Qt knows it; before the window manager has framed the window Qt knows no
    // frame, and the window would land a title bar lower. So the native window is also told that
    // the point is its frame's (move() first, so that showing keeps it).
    move(corner);
    if (QWindow* window = windowHandle(); window && testAttribute(Qt::WA_WState_Created))
        window->setFramePosition(corner);
}

void TForm::showAndRaise() {
    show();
    raise();
    activateWindow();
}

void TForm::centreOnScreen() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize outer = frameGeometry().size();
        move(screen->availableGeometry().center() - QPoint(outer.width() / 2, outer.height() / 2));
    }
}

void TForm::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        QAbstractButton* focused = qobject_cast<QPushButton*>(focusWidget());
        if (!focused) focused = qobject_cast<QToolButton*>(focusWidget());
        QAbstractButton* target = focused ? focused : DefaultButton;
        if (target && target->isEnabled() && target->isVisible()) {
            target->click();
            return;
        }
    } else if (key == Qt::Key_Escape && CancelButton && CancelButton->isEnabled()) {
        CancelButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) runHandler([this] { FormShow(); });
}

void TForm::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    if (!runHandler([&] { FormCloseQuery(canClose); }) || !canClose) {
        event->ignore();
        return;
    }
    runHandler([this] { FormClose(); });
    event->accept();
}

// ---- TRadioGroup

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), m_group(new QButtonGroup(this)) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setVerticalSpacing(0);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        m_group->addButton(button, i);
        layout->addWidget(button, i / columns, i % columns);
        m_items.push_back(button);
    }
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) select(id);
    });
}

void TRadioGroup::setItemIndex(int index) {
    if (index == m_index) return;
    if (index < 0 || index >= count()) {
        m_group->setExclusive(false);
        for (auto* button : m_items) button->setChecked(false);
        m_group->setExclusive(true);
        select(-1);
        return;
    }
    m_items[static_cast<size_t>(index)]->setChecked(true);
}

void TRadioGroup::select(int index) {
    if (index == m_index) return;
    m_index = index;
    if (OnClick) {
        const auto handler = OnClick;  // the handler may detach itself
        runHandler(handler);
    }
}

// ---- TKeyEdit

TKeyEdit::TKeyEdit(QWidget* parent) : QLineEdit(parent) {}

void TKeyEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    QChar c;
    if (key == Qt::Key_Backspace) {
        c = QChar(8);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        c = QChar(13);
    } else if (key != Qt::Key_Delete && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
               !event->text().isEmpty()) {
        c = event->text().at(0);
    }
    if (!c.isNull() && OnKeyPress) {
        const auto handler = OnKeyPress;
        if (!runHandler([&] { handler(c); })) c = QChar();
        if (c.isNull()) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

// ---- TLabel

TLabel::TLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void TLabel::setColor(const QColor& background) {
    QPalette p = palette();
    p.setColor(QPalette::Window, background);
    setPalette(p);
    setAutoFillBackground(true);
}

QColor TLabel::color() const {
    return palette().color(QPalette::Window);
}

void TLabel::setFontColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

void TLabel::setTransparent() {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
}

// ---- TMemo

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);  // the view runs for days: keep no history of its edits
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TMemo::setLines(const QStringList& lines) {
    m_lines = lines;
    refresh();
}

// Removing the first line and adding one at the end are what the monitor does every few seconds
// for days: they change the document in place instead of setting the whole text again.
void TMemo::deleteLine(int index) {
    if (index < 0 || index >= m_lines.size()) return;
    m_lines.removeAt(index);
    if (index != 0 || m_lines.isEmpty()) {
        refresh();
        return;
    }
    QTextCursor cursor(document()->firstBlock());
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TMemo::insertLine(int index, const QString& text) {
    index = qBound(0, index, static_cast<int>(m_lines.size()));
    m_lines.insert(index, text);
    if (index != m_lines.size() - 1 || m_lines.size() == 1) {
        refresh();
        return;
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertText(text);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TMemo::refresh() {
    setPlainText(m_lines.join(QLatin1Char('\n')));
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// ---- TGauge

TGauge::TGauge(QWidget* parent) : QWidget(parent) {}

void TGauge::setMaxValue(int value) {
    m_max = value;
    update();
}

void TGauge::setProgress(int value) {
    m_progress = value;
    update();
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(BackColor);
    painter.drawEllipse(box);
    if (m_max > 0 && m_progress > 0) {
        const double share = qBound(0.0, static_cast<double>(m_progress) / m_max, 1.0);
        painter.setBrush(ForeColor);
        painter.drawPie(box, 90 * 16, -static_cast<int>(share * 360 * 16));
    }
}

// ---- TPicture

TPicture::TPicture(std::function<void(QPainter&, const QSize&)> draw, QWidget* parent)
    : QWidget(parent), m_draw(std::move(draw)) {}

void TPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_draw) m_draw(painter, size());
}

namespace {
// Shows its hint where the pointer rests on the window itself. It sees the hint request after the
// program's hint switch, which takes it while hints are off.
class BackgroundHint : public QObject {
public:
    BackgroundHint(QWidget* window, QString hint)
        : QObject(window), m_window(window), m_hint(std::move(hint)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window || event->type() != QEvent::ToolTip) return false;
        const auto* help = static_cast<QHelpEvent*>(event);
        if (m_window->childAt(help->pos())) return false;  // a control without a hint of its own
        QToolTip::showText(help->globalPos(), m_hint, m_window, QRect(), hintHideTime());
        return true;
    }

private:
    QWidget* m_window;
    QString m_hint;
};
}  // namespace

void setBackgroundHint(QWidget* window, const QString& hint) {
    new BackgroundHint(window, hint);
}

}  // namespace orvanel
