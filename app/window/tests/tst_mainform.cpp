// The main window driven through its controls, with the dialogs answered by a script.
#include <functional>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "ColorLabel.h"
#include "Graphic.h"
#include "Image.h"
#include "MainForm.h"
#include "Messages.h"
#include "PngBytes.h"
#include "Reduce.h"
#include "ScriptedDialogs.h"
#include "Workflow.h"

namespace {
// This is the default colour of both colour labels and the key the Sprite fixture is painted on.
constexpr TColor kLime = RGB(0, 255, 0);
// This is the idle window title; a run writes its progress into the title and ends by putting this
// text back.
const QString kTitle = QString::fromUtf8(kWindowTitle);

using TPixelFn = std::function<TColor(int x, int y)>;

// Builds a 24-bit bitmap of w by h and colours each pixel by calling pixel(x, y), row by row.
void Paint(TBitmap& b, int w, int h, const TPixelFn& pixel) {
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixel(x, y, pixel(x, y));
}

// 4 x 4 on the lime key, reduced to 2 x 2 with a blue background; each box worked out by hand:
//   top-left:     red 200 at (0,0), the rest key           -> (200, 0, 0)
//   top-right:    all key                                  -> background
//   bottom-left:  row 2 (10,20,30) and (30,40,50), row 3 key
//                 -> row averages (20,30,40) and none       -> (20, 30, 40)
//   bottom-right: all (100,100,100)                         -> (100, 100, 100)
TColor Sprite(int x, int y) {
    if (x == 0 && y == 0) return RGB(200, 0, 0);
    if (x == 0 && y == 2) return RGB(10, 20, 30);
    if (x == 1 && y == 2) return RGB(30, 40, 50);
    // This branch gives the bottom-right 2 x 2 box.
    if (x >= 2 && y >= 2) return RGB(100, 100, 100);
    return kLime;
}
// The background used by the run and save tests; a box that holds only key pixels comes out in
// this colour.
constexpr TColor kBlue = RGB(0, 0, 255);

// Flattens a bitmap row by row from the top, so a 2 x 2 result compares as four colours in reading
// order.
std::vector<TColor> Pixels(const TBitmap& b) {
    std::vector<TColor> out;
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) out.push_back(b.GetPixel(x, y));
    return out;
}

// A file that cannot be opened gives an empty array.
QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Delivers a move straight to the widget with the given buttons held: with Qt::NoButton the view
// only records the position, and with LeftButton it scrolls by the distance moved.
void SendMove(QWidget* w, QPoint p, Qt::MouseButtons buttons) {
    QMouseEvent move(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton,
                     buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// Sends a drag entering the window and the drop; returns whether the drag was accepted. With
// settle, lets the window finish what the drop started.
bool DropUrls(QWidget& form, const QList<QUrl>& urls, bool settle = true) {
    QMimeData mime;
    mime.setUrls(urls);
    // The accepted flag of the enter event is what the function returns, so a caller sees whether
    // the window took the drag at all.
    QDragEnterEvent enter(QPoint(20, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QDropEvent drop(QPointF(20, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    // Without settle the caller runs the event queue itself and can check the window between the
    // drop and the load.
    if (settle) QCoreApplication::processEvents();
    return enter.isAccepted();
}
}  // namespace

// Every test function gets a fresh script and a fresh form in init; the temporary folder and the
// picture formats are shared by all of them.
class TestMainForm : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void controlsAsDesigned_data();
    void controlsAsDesigned();
    void windowAsDesigned();
    void tabOrder();

    void loadThroughOpenDialog();
    void loadRefusals_data();
    void loadRefusals();
    void damagedFileKeepsTheWindow();
    void noPictureKeepsTheSource_data();
    void noPictureKeepsTheSource();
    void dropLoadsTheFirstFile();
    void dropFinishesBeforeLoading();
    void dropRefusals();

    void eyedropper_data();
    void eyedropper();
    void colourDialog();

    void sizeControls_data();
    void sizeControls();
    void sizeArrowsAndModeSwitch();
    void hugeSourceInPixelMode();
    void inputDuringSizeChangeWaits();
    void emptyPreviewGrowsBack();

    void runShowsRowsThenResult();
    void runRefusesWithoutPictureOrSize();
    void saveAndReload();
    void saveFormats_data();
    void saveFormats();
    void saveAndCopyNeedAResult();
    void failedSaveLeavesNoFile();
    void clipboardPasteAndCopy();

    void midRunActionsAreRefused();
    void closeDuringRunWaitsForTheEnd();
    void dragScrolling();

  private:
    QString Fixture(const QString& name, int w, int h, const TPixelFn& pixel);
    void Load(const QString& path);
    void SetEntry(QLineEdit* edit, const QString& text);
    void SelectMode(int index);

    QTemporaryDir FDir;
    std::unique_ptr<TScriptedDialogs> FDialogs;
    std::unique_ptr<TMainForm> FForm;
};

void TestMainForm::initTestCase() {
    QVERIFY(FDir.isValid());
    // The formats are registered once for all test functions, here without a screen depth, and
    // removed in cleanupTestCase.
    RegisterPictureFormats();
}

void TestMainForm::cleanupTestCase() {
    UnregisterPictureFormats();
}

void TestMainForm::init() {
    FDialogs = std::make_unique<TScriptedDialogs>();
    FForm = std::make_unique<TMainForm>(*FDialogs);
}

void TestMainForm::cleanup() {
    // The form holds a reference to the dialogs, so it is destroyed first; only then does any
    // dialog that opened without a prepared answer fail the test.
    FForm.reset();
    QCOMPARE(FDialogs->Unanswered, 0);
    FDialogs.reset();
}

// Paints the bitmap and saves it under name in the temporary folder. The name may contain a
// subfolder, which must already exist, and it is converted with QFile::encodeName for the
// std::string API.
QString TestMainForm::Fixture(const QString& name, int w, int h, const TPixelFn& pixel) {
    const QString path = FDir.filePath(name);
    TBitmap b;
    Paint(b, w, h, pixel);
    b.SaveToFile(QFile::encodeName(path).toStdString());
    return path;
}

// Queues the path as the next open-dialog answer and presses the load button, the same way a user
// loads a file.
void TestMainForm::Load(const QString& path) {
    FDialogs->OpenAnswers.push_back(QFile::encodeName(path).toStdString());
    FForm->SrcLoadBtn->click();
}

// Setting the text alone, with no key events, is enough for the form to react, as the size tests
// rely on.
void TestMainForm::SetEntry(QLineEdit* edit, const QString& text) {
    edit->setText(text);
}

// Changes the mode with a key press on the focused combo, so the form sees a user's choice. It
// moves one step up or down only, which covers the two modes.
void TestMainForm::SelectMode(int index) {
    QComboBox* box = FForm->SizeTypeCmbBox;
    if (box->currentIndex() == index) return;
    box->setFocus();
    QTest::keyClick(box, index > box->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(box->currentIndex(), index);
}

// ---------------------------------------------------------------------------------------------

void TestMainForm::controlsAsDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");  // width/height -1: sized to its text
    QTest::addColumn<QString>("text");
    // Each row names a child widget, the object name of its parent, its position and size in that
    // parent, and its caption.
    auto row = [](const char* name, const char* parent, QRect r, const char* text) {
        QTest::newRow(name) << name << parent << r << QString::fromUtf8(text);
    };
    row("GBoxTransSet", "Panel_T", {4, 4, 385, 49}, "透過設定");
    row("TransCBtn", "GBoxTransSet", {10, 16, 95, 25}, "透過色：スポイト");
    row("TransColLabel", "GBoxTransSet", {112, 20, 72, 16}, "■クリック");
    row("BGCBtn", "GBoxTransSet", {202, 16, 95, 25}, "背景色：スポイト");
    row("BackColLabel", "GBoxTransSet", {304, 20, 72, 16}, "■クリック");
    row("GroupBox1", "Panel_T", {396, 4, 205, 81}, "拡縮サイズ");
    // A width and height of -1 mean the label is checked only for its position, because its size
    // follows its text.
    row("Label1", "GroupBox1", {11, 24, -1, -1}, "縦：");
    row("SizeHEdit", "GroupBox1", {32, 21, 45, 20}, "100");
    row("SizeHUD", "GroupBox1", {77, 21, 15, 20}, "");
    row("SizeTypeCmbBox", "GroupBox1", {100, 21, 93, 20}, "比率(%)");
    row("Label2", "GroupBox1", {11, 53, -1, -1}, "横：");
    row("SizeWEdit", "GroupBox1", {32, 49, 45, 20}, "100");
    row("SizeWUD", "GroupBox1", {77, 49, 15, 20}, "");
    row("SizeRatioCBox", "GroupBox1", {100, 48, 97, 17}, "縦横比を固定");
    row("SrcLoadBtn", "Panel_T", {4, 60, 65, 25}, "読み込み");
    row("SrcPasteBtn", "Panel_T", {68, 60, 69, 25}, "貼り付け");
    row("GoBtn", "Panel_T", {156, 60, 85, 25}, "処理開始");
    row("DstCopyBtn", "Panel_T", {260, 60, 65, 25}, "コピー");
    row("DstSaveBtn", "Panel_T", {324, 60, 65, 25}, "保存");
    row("SrcLabel", "Panel_BLT", {4, 4, -1, -1}, "▼元画像：");
    row("DstLabel", "Panel_BRT", {3, 4, -1, -1}, "▼縮小画像");
}

void TestMainForm::controlsAsDesigned() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    auto* w = FForm->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->pos(), geometry.topLeft());
    if (geometry.width() >= 0) QCOMPARE(w->size(), geometry.size());
    QString shown;
    // The caption is read through whichever of these classes the widget belongs to; a widget
    // matching none of them is expected to have an empty caption.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) shown = b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) shown = l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) shown = g->title();
    if (auto* e = qobject_cast<QLineEdit*>(w)) shown = e->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) shown = c->currentText();
    QCOMPARE(shown, text);
    // Every caption has glyphs in the font actually used: no empty boxes.
    const QFontMetrics metrics(w->font());
    for (const QChar c : text)
        QVERIFY2(metrics.inFont(c), qPrintable(name + ": no glyph for " + QString(c)));
}

void TestMainForm::windowAsDesigned() {
    TMainForm& f = *FForm;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QCOMPARE(f.objectName(), QString("MainForm"));
    QCOMPARE(f.windowTitle(), QString("Vitrane ver1.2\u3000Created by ぬぽ"));
    QCOMPARE(f.size(), QSize(618, 427));
    QCOMPARE(f.font().pixelSize(), 12);
    const QString family = QFontInfo(f.font()).family();
    // The resolved family must be one of the accepted Japanese families, so an unrelated fallback
    // font fails the test.
    QVERIFY2(family == "ＭＳ Ｐゴシック" || family == "MS PGothic" || family.startsWith("IPA"),
             qPrintable(family));
    QCOMPARE(f.TransColLabel->font().pixelSize(), 16);
    QVERIFY(f.TransColLabel->font().bold());
    QCOMPARE(f.SrcLabel->font().pixelSize(), 16);
    QCOMPARE(f.Panel_T->height(), 93);
    QCOMPARE(f.Panel_BLT->height(), 24);
    QCOMPARE(f.Panel_BRT->height(), 24);
    QCOMPARE(f.Panel_BR->width(), 309);
    QCOMPARE(f.Splitter1->handleWidth(), 3);
    // Index 1 is the handle between the two panes, because QSplitter always hides the handle at
    // index 0.
    QCOMPARE(f.Splitter1->handle(1)->cursor().shape(), Qt::SplitHCursor);
    // Qt widens a thin handle's grab area with margins; what shows is its contents.
    QSplitterHandle* bar = f.Splitter1->handle(1);
    const QRect shown = bar->contentsRect();
    QCOMPARE(shown.width(), 3);
    const QImage pixels = bar->grab().toImage();
    // Every column of the visible handle, sampled at mid-height, must be green (0, 128, 0).
    for (int x = shown.left(); x <= shown.right(); ++x)
        QCOMPARE(pixels.pixelColor(x, pixels.height() / 2), QColor(0, 128, 0));
    // The source pane takes what a wider window adds; the result pane keeps its width.
    f.resize(800, 427);
    // QTRY_COMPARE lets the layout settle after the resize before the width is read.
    QTRY_COMPARE(f.Panel_BR->width(), 309);

    QCOMPARE(f.TransColLabel->FontColor(), kLime);
    // Before any colour is set, both labels show lime text on a black background.
    QCOMPARE(f.TransColLabel->BackColor(), clBlack);
    QCOMPARE(f.BackColLabel->FontColor(), kLime);
    QCOMPARE(f.BackColLabel->BackColor(), clBlack);
    QCOMPARE(f.SizeTypeCmbBox->count(), 2);
    QCOMPARE(f.SizeTypeCmbBox->itemText(1), QString("ピクセル"));
    QCOMPARE(f.SizeTypeCmbBox->currentIndex(), 0);
    QVERIFY(!f.SizeTypeCmbBox->isEditable());
    // Both up-downs start at 100 in the range 1..500; loading a picture later changes their range.
    for (TUpDown* ud : {f.SizeHUD, f.SizeWUD}) {
        QCOMPARE(ud->Min(), 1);
        QCOMPARE(ud->Max(), 500);
        QCOMPARE(ud->Position(), 100);
    }
    QCOMPARE(f.SizeHUD->Buddy(), f.SizeHEdit);
    QCOMPARE(f.SizeWUD->Buddy(), f.SizeWEdit);
    QVERIFY(f.SizeRatioCBox->isChecked());
    QCOMPARE(f.SrcImage->size(), QSize(141, 153));
    QCOMPARE(f.DstImage->size(), QSize(141, 153));
    QCOMPARE(f.SrcImage->parentWidget()->parentWidget(), f.SrcSBox);
    QCOMPARE(f.SrcImage->pos(), QPoint(0, 0));
    QVERIFY(f.SrcBmp && f.SrcBmp->GetEmpty() && f.SrcBmp->GetPixelFormat() == pf24bit);
    QVERIFY(f.DstBmp && f.DstBmp->GetEmpty() && f.DstBmp->GetPixelFormat() == pf24bit);
    QCOMPARE(f.PickMode, 0);
    QVERIFY(f.SizeGuard);
    QVERIFY(f.acceptDrops());
    // DefaultExt is in upper case, while the patterns in the save filter are in lower case.
    QCOMPARE(f.SDialog.DefaultExt, std::string("BMP"));
    QCOMPARE(
        f.SDialog.Filter,
        std::string("BMPイメージ(*.bmp)|*.bmp|PNGイメージ(*.png)|*.png|JPGイメージ(*.jpg)|*.jpg"));
    QCOMPARE(f.ODialog.Filter, std::string("BMP/PNG/JPGイメージ(*.BMP/PNG/JPG)|*.BMP;*.PNG;*.JPG"));
}

void TestMainForm::tabOrder() {
    FForm->show();
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    // The expected order does not follow the layout on screen: for example, BGCBtn comes before
    // TransCBtn although it sits to the right of it.
    const QStringList expected = {"BGCBtn",     "TransCBtn",     "SizeTypeCmbBox", "SizeWEdit",
                                  "SizeHEdit",  "SizeRatioCBox", "SrcLoadBtn",     "SrcPasteBtn",
                                  "DstCopyBtn", "DstSaveBtn",    "GoBtn"};
    FForm->BGCBtn->setFocus();
    // Focus arrives only once the window is active, so QTRY_COMPARE waits for it.
    QTRY_COMPARE(QApplication::focusWidget(), FForm->BGCBtn);
    QStringList visited = {QApplication::focusWidget()->objectName()};
    for (int i = 1; i < expected.size(); ++i) {
        // Each Tab is sent to whichever widget has focus at that moment, so one wrong step shifts
        // the rest of the list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, expected);
}

// ---------------------------------------------------------------------------------------------

void TestMainForm::loadThroughOpenDialog() {
    // The left half is the key and the right half carries x in red, so pixel (400, 3) reads red
    // 400 % 256 = 144.
    const QString path = Fixture("sprite.BMP", 640, 480,
                                 [](int x, int) { return x < 320 ? kLime : RGB(x % 256, 7, 9); });
    // A cancelled dialog changes nothing.
    FDialogs->OpenAnswers.push_back(std::nullopt);
    FForm->SrcLoadBtn->click();
    QVERIFY(FForm->SrcBmp->GetEmpty());
    // With no picture the label keeps its caption without a size in parentheses.
    QCOMPARE(FForm->SrcLabel->text(), QString("▼元画像："));

    Load(path);
    QCOMPARE(FDialogs->Messages, QStringList());
    QCOMPARE(FDialogs->OpenFilters.back(), FForm->ODialog.Filter);
    QCOMPARE(FForm->SrcLabel->text(), QString("▼元画像( 640x480 )："));
    // Both views take the picture's size, because the result preview starts at 100%.
    QCOMPARE(FForm->SrcImage->size(), QSize(640, 480));
    QCOMPARE(FForm->DstImage->size(), QSize(640, 480));
    QCOMPARE(FForm->SrcBmp->GetPixel(400, 3), RGB(400 % 256, 7, 9));
    QCOMPARE(FForm->SrcImage->Picture().GetPixel(400, 3), RGB(400 % 256, 7, 9));
    QCOMPARE(FForm->DstImage->Picture().GetPixel(400, 3), RGB(400 % 256, 7, 9));
    // In the default ratio mode a load sets the height up-down to a maximum of 100 and resets both
    // entries to 100.
    QCOMPARE(FForm->SizeHUD->Max(), 100);
    QCOMPARE(FForm->SizeWUD->Position(), 100);
    QCOMPARE(FForm->SizeHEdit->text(), QString("100"));

    // A palette picture becomes 24 bits, and the eyedropper reads the converted colour.
    TBitmap pal;
    Paint(pal, 1, 1, [](int, int) { return RGB(12, 34, 56); });
    pal.SetPixelFormat(pf8bit);
    // Converting to pf8bit may change the colour, so the expected value is read back after the
    // conversion instead of assuming RGB(12, 34, 56).
    const TColor converted = pal.GetPixel(0, 0);
    const QString palPath = FDir.filePath("one.bmp");
    pal.SaveToFile(QFile::encodeName(palPath).toStdString());
    Load(palPath);
    QCOMPARE(FForm->SrcBmp->GetPixelFormat(), pf24bit);
    QCOMPARE(FForm->SrcLabel->text(), QString("▼元画像( 1x1 )："));
    FForm->TransCBtn->click();
    // The eyedropper uses the position of the last move, so the move to (0, 0) comes before the
    // click.
    SendMove(FForm->SrcImage, {0, 0}, Qt::NoButton);
    QTest::mouseClick(FForm->SrcImage, Qt::LeftButton, {}, QPoint(0, 0));
    QCOMPARE(FForm->TransColLabel->FontColor(), converted);
}

void TestMainForm::loadRefusals_data() {
    QTest::addColumn<QString>("name");
    // Every file in these rows holds a valid BMP, so the refusal rests on the name alone: only the
    // extensions .bmp, .png and .jpg are read.
    QTest::newRow("jpeg is not jpg") << "picture.jpeg";
    QTest::newRow("gif") << "picture.gif";
    QTest::newRow("no extension") << "picture";
    QTest::newRow("dot only in the folder") << "dir.bmp/picture";
}

void TestMainForm::loadRefusals() {
    QFETCH(QString, name);
    // A good picture is loaded first, so the test can show that a refused file leaves it in place.
    const QString path = Fixture("keep.bmp", 3, 2, [](int, int) { return RGB(1, 2, 3); });
    Load(path);
    // This folder is needed for the last row, whose file lies inside a folder named with a .bmp
    // extension.
    QDir(FDir.path()).mkpath("dir.bmp");
    QFile::copy(path, FDir.filePath(name));
    Load(FDir.filePath(name));
    QCOMPARE(FDialogs->Messages, QStringList{"ファイルの読み込みに失敗しました"});
    QCOMPARE(FForm->SrcLabel->text(), QString("▼元画像( 3x2 )："));
    QCOMPARE(FForm->SrcBmp->GetWidth(), 3);
}

void TestMainForm::damagedFileKeepsTheWindow() {
    FForm->show();
    Load(Fixture("good.bmp", 5, 4, [](int, int) { return RGB(9, 9, 9); }));
    SetEntry(FForm->SizeHEdit, "50");
    // 50% of 5 x 4 truncates to 2 x 2: 5 * 50 / 100 = 2 and 4 * 50 / 100 = 2.
    QCOMPARE(FForm->DstImage->size(), QSize(2, 2));
    const QString damaged = FDir.filePath("damaged.bmp");
    QByteArray bytes = Bytes(FDir.filePath("good.bmp"));
    // Keeping only 20 bytes cuts the BMP inside its headers, so the extension check passes and the
    // read itself fails.
    bytes.truncate(20);
    QFile f(damaged);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    Load(damaged);
    // There is exactly one message, whose text is not fixed here; the picture, the size entry and
    // the preview all stay as they were.
    QCOMPARE(FDialogs->Messages.size(), 1);
    QVERIFY(!FDialogs->Messages[0].isEmpty());
    QVERIFY(FForm->isVisible());
    QCOMPARE(FForm->SrcLabel->text(), QString("▼元画像( 5x4 )："));
    QCOMPARE(FForm->SrcBmp->GetWidth(), 5);
    QCOMPARE(FForm->SizeHUD->Position(), 50);
    QCOMPARE(FForm->DstImage->size(), QSize(2, 2));
    // The window still answers.
    SetEntry(FForm->SizeHEdit, "100");
    // At 100% the preview goes back to the full 5 x 4.
    QCOMPARE(FForm->DstImage->size(), QSize(5, 4));
}

void TestMainForm::noPictureKeepsTheSource_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty file") << QByteArray();
    // A PNG made only of an IHDR chunk for a 4 x 4, 8-bit RGB image and the IEND chunk, with no
    // image data chunk.
    const TBytes header = PngBytes().Ihdr(4, 4, 8, 2).Iend();
    QTest::newRow("png without image data") << QByteArray(
        reinterpret_cast<const char*>(header.data()), static_cast<qsizetype>(header.size()));
}

void TestMainForm::noPictureKeepsTheSource() {
    QFETCH(QByteArray, bytes);
    Load(Fixture("keep.bmp", 3, 2, [](int, int) { return RGB(1, 2, 3); }));
    QFile f(FDir.filePath("nothing.png"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    Load(f.fileName());
    // Both cases end with this message, which differs from the failed-read message in
    // loadRefusals.
    QCOMPARE(FDialogs->Messages, QStringList{"このファイルには画像が含まれていません"});
    QCOMPARE(FForm->SrcLabel->text(), QString("▼元画像( 3x2 )："));
    QCOMPARE(FForm->SrcBmp->GetWidth(), 3);
    QCOMPARE(FForm->SrcImage->Picture().GetPixel(2, 1), RGB(1, 2, 3));
    // The earlier picture still runs.
    FForm->GoBtn->click();
    QCOMPARE(FDialogs->Messages.size(), 1);
    QCOMPARE(FForm->DstBmp->GetWidth(), 3);
}

void TestMainForm::dropFinishesBeforeLoading() {
    const QString good = Fixture("good.bmp", 7, 3, [](int, int) { return RGB(1, 1, 1); });
    QFile empty(FDir.filePath("empty.bmp"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // The drop returns before the file is read, so the program the drag came from is free
    // again, also when reading ends in a message box.
    QVERIFY(DropUrls(*FForm, {QUrl::fromLocalFile(good)}, false));
    QVERIFY(FForm->SrcBmp->GetEmpty());
    // The queued load runs here.
    QCoreApplication::processEvents();
    QCOMPARE(FForm->SrcBmp->GetWidth(), 7);
    // An empty BMP is still accepted as a drag; its failure message appears only once the events
    // are processed, and the picture 7 pixels wide stays loaded.
    QVERIFY(DropUrls(*FForm, {QUrl::fromLocalFile(FDir.filePath("empty.bmp"))}, false));
    QCOMPARE(FDialogs->Messages, QStringList());
    QCoreApplication::processEvents();
    QCOMPARE(FDialogs->Messages.size(), 1);
    QCOMPARE(FForm->SrcBmp->GetWidth(), 7);
}

void TestMainForm::dropLoadsTheFirstFile() {
    // Japanese text and spaces in the folder and file names exercise the conversion from URL to
    // local path.
    QDir(FDir.path()).mkpath("日本語 フォルダ");
    const QString first =
        Fixture("日本語 フォルダ/スプライト 1.bmp", 7, 3, [](int, int) { return RGB(1, 1, 1); });
    const QString second = Fixture("second.bmp", 9, 9, [](int, int) { return RGB(2, 2, 2); });
    // Only the first URL is read, and the 9 x 9 second file is ignored.
    QVERIFY(DropUrls(*FForm, {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
    QCOMPARE(FDialogs->Messages, QStringList());
    QCOMPARE(FForm->SrcLabel->text(), QString("▼元画像( 7x3 )："));
    QCOMPARE(FForm->DstImage->size(), QSize(7, 3));
    // The size controls are reset for the mode in force.
    SelectMode(1);
    QVERIFY(DropUrls(*FForm, {QUrl::fromLocalFile(second)}));
    QCOMPARE(FForm->SizeHUD->Position(), 9);
    QCOMPARE(FForm->SizeHUD->Max(), 9);
}

void TestMainForm::dropRefusals() {
    QDir(FDir.path()).mkpath("folder");
    // A folder and a URL that is not a local file are both accepted as drags, but each fails to
    // load with one message, and nothing is loaded.
    QVERIFY(DropUrls(*FForm, {QUrl::fromLocalFile(FDir.filePath("folder"))}));
    QVERIFY(DropUrls(*FForm, {QUrl("https://example.com/a.bmp")}));
    QCOMPARE(FDialogs->Messages,
             QStringList({"ファイルの読み込みに失敗しました", "ファイルの読み込みに失敗しました"}));
    QVERIFY(FForm->SrcBmp->GetEmpty());
}

// ---------------------------------------------------------------------------------------------

void TestMainForm::eyedropper_data() {
    QTest::addColumn<QStringList>("buttons");  // eyedropper buttons pressed, in order
    QTest::addColumn<QPoint>("at");            // last mouse position before the click
    QTest::addColumn<TColor>("trans");
    QTest::addColumn<TColor>("transBack");
    QTest::addColumn<TColor>("back");
    QTest::addColumn<TColor>("backBack");
    const TColor white = clWhite, red = RGB(255, 0, 0), magenta = RGB(255, 0, 255);
    // Setting a colour also sets the label's background to the per-channel complement, so lime (0,
    // 255, 0) gives magenta and red gives (0, 255, 255); the default lime keeps its black
    // background until a colour is picked.
    QTest::newRow("none armed") << QStringList{} << QPoint(1, 0) << kLime << clBlack << kLime
                                << clBlack;
    // (1, 0) is white in the fixture's first row.
    QTest::newRow("transparent, white")
        << QStringList{"TransCBtn"} << QPoint(1, 0) << white << clBlack << kLime << clBlack;
    QTest::newRow("background, lime")
        << QStringList{"BGCBtn"} << QPoint(0, 1) << kLime << clBlack << kLime << magenta;
    // With both buttons pressed in turn, only the last one, the background, takes the pick; (2, 1)
    // is red.
    QTest::newRow("last button wins") << QStringList{"TransCBtn", "BGCBtn"} << QPoint(2, 1) << kLime
                                      << clBlack << red << RGB(0, 255, 255);
    // (30, 30) lies inside the view, which is resized to 40 x 40, but outside the 3 x 2 picture,
    // so neither label changes.
    QTest::newRow("outside the picture")
        << QStringList{"TransCBtn"} << QPoint(30, 30) << kLime << clBlack << kLime << clBlack;
}

void TestMainForm::eyedropper() {
    QFETCH(QStringList, buttons);
    QFETCH(QPoint, at);
    QFETCH(TColor, trans);
    QFETCH(TColor, transBack);
    QFETCH(TColor, back);
    QFETCH(TColor, backBack);
    // Row 0: black, white, black; row 1: lime, black, red.
    Load(Fixture("pick.bmp", 3, 2, [](int x, int y) {
        if (y == 0) return x == 1 ? clWhite : clBlack;
        return x == 0 ? kLime : x == 1 ? clBlack : RGB(255, 0, 0);
    }));
    FForm->show();
    FForm->SrcImage->resize(40, 40);  // room for a position outside the picture
    for (const QString& b : buttons) FForm->findChild<QPushButton*>(b)->click();
    // Pressing an eyedropper button turns the view's cursor into a pointing hand.
    if (!buttons.isEmpty()) QCOMPARE(FForm->SrcImage->cursor().shape(), Qt::PointingHandCursor);
    SendMove(FForm->SrcImage, at, Qt::NoButton);
    // The click's own position does not count: the last reported move does.
    QTest::mouseClick(FForm->SrcImage, Qt::LeftButton, {}, QPoint(0, 0));
    QCOMPARE(FForm->TransColLabel->FontColor(), trans);
    QCOMPARE(FForm->TransColLabel->BackColor(), transBack);
    QCOMPARE(FForm->BackColLabel->FontColor(), back);
    QCOMPARE(FForm->BackColLabel->BackColor(), backBack);
    // After the pick the cursor goes back to the arrow, although the button stays armed, as the
    // second click below shows.
    QCOMPARE(FForm->SrcImage->cursor().shape(), Qt::ArrowCursor);
    if (buttons.isEmpty()) return;
    // Still armed: a second click elsewhere changes the same colour again.
    SendMove(FForm->SrcImage, {0, 0}, Qt::NoButton);
    QTest::mouseClick(FForm->SrcImage, Qt::LeftButton, {}, QPoint(0, 0));
    // (0, 0) is black, so the armed label turns black with a white background.
    TColorLabel* armed = buttons.last() == "TransCBtn" ? FForm->TransColLabel : FForm->BackColLabel;
    QCOMPARE(armed->FontColor(), clBlack);
    QCOMPARE(armed->BackColor(), clWhite);
}

void TestMainForm::colourDialog() {
    FForm->show();
    const TColor chosen = RGB(10, 200, 30);
    // Three answers for three clicks: accept, cancel, accept.
    FDialogs->ColorAnswers = {chosen, std::nullopt, RGB(1, 2, 3)};
    QTest::mouseClick(FForm->TransColLabel, Qt::LeftButton);
    // The dialog opens preset to the label's current colour.
    QCOMPARE(FDialogs->ColorPresets, std::vector<TColor>{kLime});
    QCOMPARE(FForm->TransColLabel->FontColor(), chosen);
    // The background is the per-channel complement: 255 - 10, 255 - 200, 255 - 30.
    QCOMPARE(FForm->TransColLabel->BackColor(), RGB(245, 55, 225));
    // Cancel keeps the colour, whatever the dialog held.
    QTest::mouseClick(FForm->TransColLabel, Qt::LeftButton);
    QCOMPARE(FDialogs->ColorPresets.back(), chosen);
    QCOMPARE(FForm->TransColLabel->FontColor(), chosen);
    // The background label opens preset to its own colour and changes only itself.
    QTest::mouseClick(FForm->BackColLabel, Qt::LeftButton);
    QCOMPARE(FDialogs->ColorPresets.back(), kLime);
    QCOMPARE(FForm->BackColLabel->FontColor(), RGB(1, 2, 3));
    QCOMPARE(FForm->BackColLabel->BackColor(), RGB(254, 253, 252));
    QCOMPARE(FForm->TransColLabel->FontColor(), chosen);
}

// ---------------------------------------------------------------------------------------------

void TestMainForm::sizeControls_data() {
    QTest::addColumn<QSize>("source");  // empty: nothing loaded
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("lock");
    QTest::addColumn<QString>("edit");  // "H" or "W"
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("hPos");
    QTest::addColumn<int>("wPos");
    QTest::addColumn<QSize>("target");
    const QSize vga(640, 480), ten(10, 10);
    QTest::newRow("ratio lock H50") << vga << 0 << true << "H"
                                    << "50" << 50 << 50 << QSize(320, 240);
    // 33% of 640 x 480 truncates 211.2 and 158.4 to 211 x 158.
    QTest::newRow("ratio lock H33") << vga << 0 << true << "H"
                                    << "33" << 33 << 33 << QSize(211, 158);
    QTest::newRow("ratio lock W25") << vga << 0 << true << "W"
                                    << "25" << 25 << 25 << QSize(160, 120);
    QTest::newRow("ratio free H50") << vga << 0 << false << "H"
                                    << "50" << 50 << 100 << QSize(640, 240);
    QTest::newRow("ratio free W25") << vga << 0 << false << "W"
                                    << "25" << 100 << 25 << QSize(160, 480);
    // 150 is above the maximum of 100, so both entries clamp to 100 and the target stays full
    // size.
    QTest::newRow("ratio beyond max") << vga << 0 << true << "H"
                                      << "150" << 100 << 100 << QSize(640, 480);
    // In pixel mode with the lock on, width 320 of 640 scales the height to 480 * 320 / 640 = 240.
    QTest::newRow("pixel lock W320") << vga << 1 << true << "W"
                                     << "320" << 240 << 320 << QSize(320, 240);
    QTest::newRow("pixel lock H240") << vga << 1 << true << "H"
                                     << "240" << 240 << 320 << QSize(320, 240);
    // For a square source the locked width does not always equal the height: 7 gives 6, 9 gives 8
    // and 5 gives 5.
    QTest::newRow("pixel lock 10x10 H7") << ten << 1 << true << "H"
                                         << "7" << 7 << 6 << QSize(6, 7);
    QTest::newRow("pixel lock 10x10 H9") << ten << 1 << true << "H"
                                         << "9" << 9 << 8 << QSize(8, 9);
    QTest::newRow("pixel lock 10x10 H5") << ten << 1 << true << "H"
                                         << "5" << 5 << 5 << QSize(5, 5);
    // Without the lock only the height changes, and the width entry keeps the pixel width of 640.
    QTest::newRow("pixel free H100") << vga << 1 << false << "H"
                                     << "100" << 100 << 640 << QSize(640, 100);
    // Input that is not a positive number, whether letters, an empty entry or zero, leaves both
    // positions and the target as they were.
    QTest::newRow("letters ignored") << vga << 0 << true << "H"
                                     << "abc" << 100 << 100 << QSize(640, 480);
    QTest::newRow("cleared ignored") << vga << 0 << true << "W"
                                     << "" << 100 << 100 << QSize(640, 480);
    QTest::newRow("zero ignored") << vga << 0 << true << "H"
                                  << "0" << 100 << 100 << QSize(640, 480);
    // 1% of 300 x 50 gives 3 by 0.5, which truncates to 3 x 0, a preview with no height.
    QTest::newRow("1% of 50 high") << QSize(300, 50) << 0 << true << "H"
                                   << "1" << 1 << 1 << QSize(3, 0);
    // With nothing loaded, the target comes from the view's own size of 141 x 153: 50% gives 70 x
    // 76.
    QTest::newRow("before any load") << QSize() << 0 << true << "H"
                                     << "50" << 50 << 50 << QSize(70, 76);
}

void TestMainForm::sizeControls() {
    QFETCH(QSize, source);
    QFETCH(int, mode);
    QFETCH(bool, lock);
    QFETCH(QString, edit);
    QFETCH(QString, typed);
    QFETCH(int, hPos);
    QFETCH(int, wPos);
    QFETCH(QSize, target);
    FForm->show();
    // An empty size means that no fixture is loaded.
    if (!source.isEmpty())
        Load(Fixture("size.bmp", source.width(), source.height(),
                     [](int x, int y) { return RGB(x, y, 0); }));
    SelectMode(mode);
    FForm->SizeRatioCBox->setChecked(lock);
    SetEntry(edit == "H" ? FForm->SizeHEdit : FForm->SizeWEdit, typed);
    QCOMPARE(FForm->SizeHUD->Position(), hPos);
    QCOMPARE(FForm->SizeWUD->Position(), wPos);
    QCOMPARE(FForm->DstImage->size(), target);
    QCOMPARE(FForm->DstImage->Picture().GetWidth(), target.width());
    QCOMPARE(FForm->DstImage->Picture().GetHeight(), target.height());
    QVERIFY(FForm->SizeGuard);
    if (!source.isEmpty() && !target.isEmpty()) {
        // The preview is the whole source stretched (nearest neighbour): the last preview
        // pixel shows the source pixel at (W-1)*sw/W, (H-1)*sh/H.
        const int w = target.width(), h = target.height();
        QCOMPARE(FForm->DstImage->Picture().GetPixel(0, 0), RGB(0, 0, 0));
        // For example, with ratio lock H50 on 640 x 480, the last preview pixel (319, 239) shows
        // source pixel (319 * 640 / 320, 239 * 480 / 240) = (638, 478).
        QCOMPARE(FForm->DstImage->Picture().GetPixel(w - 1, h - 1),
                 RGB((w - 1) * source.width() / w, (h - 1) * source.height() / h, 0));
        QCOMPARE(FForm->SrcBmp->GetWidth(), source.width());
    }
}

void TestMainForm::sizeArrowsAndModeSwitch() {
    FForm->show();
    Load(Fixture("arrows.bmp", 640, 480, [](int, int) { return RGB(5, 5, 5); }));
    // One step down from 100% gives 99% on both sides while the lock is on: 640 * 99 / 100 = 633.6
    // becomes 633, and 475.2 becomes 475.
    FForm->SizeHUD->findChild<QToolButton*>("down")->click();
    QCOMPARE(FForm->SizeHUD->Position(), 99);
    QCOMPARE(FForm->SizeWUD->Position(), 99);
    QCOMPARE(FForm->SizeHEdit->text(), QString("99"));
    QCOMPARE(FForm->SizeWEdit->text(), QString("99"));
    QCOMPARE(FForm->DstImage->size(), QSize(633, 475));
    // Switching the lock recomputes nothing.
    FForm->SizeRatioCBox->setChecked(false);
    QCOMPARE(FForm->DstImage->size(), QSize(633, 475));
    // Without the lock, only the width goes to 98%: 640 * 98 / 100 = 627.2 becomes 627, and the
    // height stays 475.
    FForm->SizeWUD->findChild<QToolButton*>("down")->click();
    QCOMPARE(FForm->SizeHUD->Position(), 99);
    QCOMPARE(FForm->DstImage->size(), QSize(627, 475));

    // Switching to pixels sets each up-down to the picture's size, as both maximum and position,
    // and the percentages are dropped.
    SelectMode(1);
    QCOMPARE(FForm->SizeHUD->Max(), 480);
    QCOMPARE(FForm->SizeHUD->Position(), 480);
    QCOMPARE(FForm->SizeWUD->Max(), 640);
    QCOMPARE(FForm->SizeWUD->Position(), 640);
    QCOMPARE(FForm->SizeWEdit->text(), QString("640"));
    QCOMPARE(FForm->DstImage->size(), QSize(640, 480));
    SetEntry(FForm->SizeWEdit, "320");
    QCOMPARE(FForm->DstImage->size(), QSize(320, 480));
    // Switching back to ratio resets both up-downs to 100 of 100, and the target returns to full
    // size.
    SelectMode(0);
    QCOMPARE(FForm->SizeWUD->Max(), 100);
    QCOMPARE(FForm->SizeWUD->Position(), 100);
    QCOMPARE(FForm->DstImage->size(), QSize(640, 480));
}

void TestMainForm::hugeSourceInPixelMode() {
    // Entries are 16-bit: a source wider than 32767 pixels is held at the largest entry.
    Load(Fixture("wide.bmp", 40000, 2, [](int x, int) { return RGB(x % 256, 0, 0); }));
    SelectMode(1);
    QCOMPARE(FForm->SizeWUD->Max(), 32767);
    QCOMPARE(FForm->SizeWUD->Position(), 32767);
    QCOMPARE(FForm->SizeHUD->Position(), 2);
    QCOMPARE(FForm->DstImage->size(), QSize(40000, 2));
    // With the lock on, height 1 of 2 halves the real width: 40000 / 2 = 20000, which fits in the
    // entry.
    SetEntry(FForm->SizeHEdit, "1");
    QCOMPARE(FForm->DstImage->size(), QSize(20000, 1));
    QCOMPARE(FForm->SizeWUD->Position(), 20000);
}

void TestMainForm::inputDuringSizeChangeWaits() {
    // Typing "25" fast: the "5" arrives while the size change for "2" still paints. It must
    // be handled after that change, not inside it, where it would be lost.
    FForm->show();
    Load(Fixture("typing.bmp", 640, 480, [](int, int) { return RGB(5, 5, 5); }));
    FForm->SizeHEdit->setFocus();
    FForm->SizeHEdit->setText("");
    // The 5 is posted before the 2 is sent, so it already waits in the queue: any event processing
    // inside the handling of the 2 would deliver it there.
    QCoreApplication::postEvent(FForm->SizeHEdit,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5"));
    QTest::keyClick(FForm->SizeHEdit, Qt::Key_2);
    QCoreApplication::processEvents();
    QCOMPARE(FForm->SizeHEdit->text(), QString("25"));
    QCOMPARE(FForm->SizeHUD->Position(), 25);
    QCOMPARE(FForm->SizeWEdit->text(), QString("25"));
    // 25% of 640 x 480 is 160 x 120.
    QCOMPARE(FForm->DstImage->size(), QSize(160, 120));

    // An arrow click, then at once the switch to pixels: the switch waits for the click's
    // change, so the entries and the target agree.
    QCoreApplication::postEvent(FForm->SizeTypeCmbBox,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
    FForm->SizeHUD->findChild<QToolButton*>("down")->click();
    QCoreApplication::processEvents();
    QCOMPARE(FForm->SizeTypeCmbBox->currentIndex(), 1);
    // Pixel mode shows the picture's full size of 640 x 480, not a value derived from the 24% that
    // the arrow step left.
    QCOMPARE(FForm->SizeHEdit->text(), QString("480"));
    QCOMPARE(FForm->SizeWEdit->text(), QString("640"));
    QCOMPARE(FForm->DstImage->size(), QSize(640, 480));
}

void TestMainForm::emptyPreviewGrowsBack() {
    Load(Fixture("narrow.bmp", 50, 300, [](int, int y) { return RGB(0, 0, y % 256); }));
    // 1% of width 50 is 0.5, which becomes 0, and the lock makes the height 3 from 300, so the
    // preview bitmap is empty at 0 x 3.
    SetEntry(FForm->SizeWEdit, "1");
    QCOMPARE(FForm->DstImage->size(), QSize(0, 3));
    QVERIFY(FForm->DstImage->Picture().GetEmpty());
    // 50% gives 25 x 150, and preview row 149 samples source row 149 * 300 / 150 = 298, whose blue
    // is 298 % 256.
    SetEntry(FForm->SizeWEdit, "50");
    QCOMPARE(FForm->DstImage->size(), QSize(25, 150));
    QCOMPARE(FForm->DstImage->Picture().GetPixel(10, 149), RGB(0, 0, 298 % 256));
}

// ---------------------------------------------------------------------------------------------

void TestMainForm::runShowsRowsThenResult() {
    FForm->show();
    Load(Fixture("run.bmp", 4, 4, Sprite));
    // The blue background comes through the colour dialog; the key stays the default lime that
    // Sprite is painted on.
    FDialogs->ColorAnswers = {kBlue};
    QTest::mouseClick(FForm->BackColLabel, Qt::LeftButton);
    SetEntry(FForm->SizeHEdit, "50");
    // The run writes its progress as titles: 0 / 4 to 3 / 4 in the width pass, then 0 / 2 and 1 /
    // 2 in the height pass, then the idle title again.
    QSignalSpy titles(FForm.get(), &QWidget::windowTitleChanged);
    FForm->GoBtn->click();
    QStringList seen;
    for (const auto& args : titles) seen << args.at(0).toString();
    QCOMPARE(seen, QStringList({"0 / 4 <Width>", "1 / 4 <Width>", "2 / 4 <Width>", "3 / 4 <Width>",
                                "0 / 2 <Height>", "1 / 2 <Height>", kTitle}));
    QCOMPARE(FForm->windowTitle(), kTitle);
    const std::vector<TColor> expected = {RGB(200, 0, 0), kBlue, RGB(20, 30, 40),
                                          RGB(100, 100, 100)};
    QCOMPARE(Pixels(*FForm->DstBmp), expected);
    QCOMPARE(Pixels(FForm->DstImage->Picture()), expected);
    QCOMPARE(FForm->DstImage->size(), QSize(2, 2));
    // After the run, the source view still shows the unchanged source.
    QCOMPARE(Pixels(FForm->SrcImage->Picture()), Pixels(*FForm->SrcBmp));
    QCOMPARE(FDialogs->Messages, QStringList());

    // Again without changes: the same result.
    FForm->GoBtn->click();
    // The second run starts again from the source and not from the previous result, otherwise 50%
    // of the 2 x 2 result would give 1 x 1.
    QCOMPARE(Pixels(*FForm->DstBmp), expected);

    // A new load replaces the view, not the result.
    Load(Fixture("other.bmp", 6, 6, [](int, int) { return RGB(9, 9, 9); }));
    // The load resets the preview to the 6 x 6 picture at 100%, but DstBmp keeps the old result
    // until the next run.
    QCOMPARE(FForm->DstImage->size(), QSize(6, 6));
    QCOMPARE(Pixels(*FForm->DstBmp), expected);
}

void TestMainForm::runRefusesWithoutPictureOrSize() {
    QSignalSpy titles(FForm.get(), &QWidget::windowTitleChanged);
    // With no picture the run stops before any progress title and leaves DstBmp empty.
    FForm->GoBtn->click();
    QCOMPARE(FDialogs->Messages, QStringList{QString::fromUtf8(kMsgNoSource)});
    QVERIFY(FForm->DstBmp->GetEmpty());
    QCOMPARE(titles.count(), 0);

    // At full size, 300 x 50 gives a valid result to keep.
    Load(Fixture("thin.bmp", 300, 50, Sprite));
    FForm->GoBtn->click();  // full size: a valid result to keep
    const std::vector<TColor> before = Pixels(*FForm->DstBmp);
    titles.clear();
    // 1% of 50 is 0.5, which gives height 0; the run refuses that target with kMsgBadTarget, sets
    // no title and keeps the earlier result 300 pixels wide.
    SetEntry(FForm->SizeHEdit, "1");
    QCOMPARE(FForm->DstImage->height(), 0);
    FForm->GoBtn->click();
    QCOMPARE(FDialogs->Messages.last(), QString::fromUtf8(kMsgBadTarget));
    QCOMPARE(titles.count(), 0);
    QCOMPARE(FForm->DstBmp->GetWidth(), 300);
    QCOMPARE(Pixels(*FForm->DstBmp), before);
}

void TestMainForm::saveAndReload() {
    Load(Fixture("save.bmp", 4, 4, Sprite));
    // Setting the label colour directly, without the dialog, is enough for the run to use it.
    FForm->BackColLabel->SetFontColor(kBlue);
    SetEntry(FForm->SizeHEdit, "50");
    FForm->GoBtn->click();
    const std::vector<TColor> result = Pixels(*FForm->DstBmp);

    const std::string out = QFile::encodeName(FDir.filePath("出力 結果.bmp")).toStdString();
    FDialogs->SaveAnswers = {out, std::nullopt};
    FForm->DstSaveBtn->click();
    // The first save dialog opens with an empty name.
    QCOMPARE(FDialogs->SavePresets, std::vector<std::string>{""});
    QCOMPARE(FDialogs->SaveDefaultExts.back(), std::string("BMP"));
    QCOMPARE(FDialogs->Messages, QStringList{"保存しました"});
    TBitmap back;
    // A return value of 0 means the file was read.
    QCOMPARE(LoadPicture(back, out), 0);
    QCOMPARE(back.GetPixelFormat(), pf24bit);
    QCOMPARE(Pixels(back), result);

    // The next save opens with the same path without its extension; cancel writes nothing.
    FForm->DstSaveBtn->click();
    // The second dialog is preset to the last path without its extension, and cancelling it writes
    // nothing and adds no message.
    QCOMPARE(FDialogs->SavePresets.back(),
             QFile::encodeName(FDir.filePath("出力 結果")).toStdString());
    QCOMPARE(FDialogs->Messages.size(), 1);

    // Saving over an existing file replaces it without a question.
    Load(Fixture("other.bmp", 8, 8, [](int, int) { return RGB(7, 7, 7); }));
    FForm->GoBtn->click();
    FDialogs->SaveAnswers = {out};
    FForm->DstSaveBtn->click();
    QCOMPARE(LoadPicture(back, out), 0);
    // The 8 x 8 result has replaced the earlier file.
    QCOMPARE(back.GetWidth(), 8);
    QCOMPARE(back.GetPixel(3, 3), RGB(7, 7, 7));
}

void TestMainForm::saveFormats_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("written");
    // The letter case of the extension does not matter, while .jpeg and .gif are refused with no
    // file and no message.
    QTest::newRow("BMP upper") << "r.BMP" << true;
    QTest::newRow("png") << "r.png" << true;
    QTest::newRow("Png") << "r.Png" << true;
    QTest::newRow("JPG") << "r.JPG" << true;
    QTest::newRow("jpeg") << "r.jpeg" << false;
    QTest::newRow("gif") << "r.gif" << false;
}

void TestMainForm::saveFormats() {
    QFETCH(QString, name);
    QFETCH(bool, written);
    // ExtractFileExt keeps the dot, so the comparisons are against ".BMP" and ".JPG".
    const std::string ext = UpperCase(ExtractFileExt(name.toStdString()));
    // A row that should be written is skipped when the build has no picture class for its
    // extension; BMP needs no such check.
    if (written && ext != ".BMP" && !TPicture::CreateForExtension(ext))
        QSKIP("this build has no writer for the extension yet");
    Load(Fixture("fmt.bmp", 16, 16, [](int x, int y) { return RGB(x * 16, y * 16, 128); }));
    FForm->GoBtn->click();
    const QString path = FDir.filePath(name);
    QFile::remove(path);
    FDialogs->SaveAnswers = {QFile::encodeName(path).toStdString()};
    FForm->DstSaveBtn->click();
    QCOMPARE(QFile::exists(path), written);
    QCOMPARE(FDialogs->Messages, written ? QStringList{"保存しました"} : QStringList());
    if (!written) return;
    TBitmap back;
    QCOMPARE(LoadPicture(back, QFile::encodeName(path).toStdString()), 0);
    QCOMPARE(back.GetWidth(), 16);
    back.SetPixelFormat(pf24bit);
    if (ext == ".JPG") {
        // JPEG is lossy, so only red and blue at the centre are checked, within 24 of 128: at (8,
        // 8) the fixture has red 8 * 16 = 128 and blue 128.
        const TColor c = back.GetPixel(8, 8);
        QVERIFY(std::abs(GetRValue(c) - 128) < 24 && std::abs(GetBValue(c) - 128) < 24);
    } else {
        QCOMPARE(Pixels(back), Pixels(*FForm->DstBmp));
    }
    // The result keeps its format for the next save: a BMP after it is 24-bit.
    QCOMPARE(FForm->DstBmp->GetPixelFormat(), pf24bit);
    const QString bmp = FDir.filePath("after.bmp");
    FDialogs->SaveAnswers = {QFile::encodeName(bmp).toStdString()};
    FForm->DstSaveBtn->click();
    // Offset 28 of a BMP file is the bits-per-pixel field of its info header.
    QCOMPARE(static_cast<int>(static_cast<unsigned char>(Bytes(bmp).at(28))), 24);
}

void TestMainForm::saveAndCopyNeedAResult() {
    // Text on the clipboard shows that a refused copy leaves the clipboard untouched.
    QApplication::clipboard()->setText("keep me");
    FForm->DstSaveBtn->click();
    FForm->DstCopyBtn->click();
    const QString noResult = QString::fromUtf8(kMsgNoResult);
    QCOMPARE(FDialogs->Messages, QStringList({noResult, noResult}));
    QVERIFY(FDialogs->SavePresets.empty());  // no dialog asked for a name
    QCOMPARE(QApplication::clipboard()->text(), QString("keep me"));
}

void TestMainForm::failedSaveLeavesNoFile() {
    Load(Fixture("f.bmp", 4, 4, Sprite));
    FForm->GoBtn->click();
    // A folder in the way of the name: the write fails at the end, after the data was written.
    QDir dir(FDir.filePath("fail"));
    // taken.bmp is made a folder with content, so no file can take its place, and the second
    // answer points into a folder that does not exist.
    QVERIFY(dir.mkpath("taken.bmp/inside"));
    FDialogs->SaveAnswers = {QFile::encodeName(dir.filePath("taken.bmp")).toStdString(),
                             QFile::encodeName(dir.filePath("missing/x.bmp")).toStdString()};
    FForm->DstSaveBtn->click();
    FForm->DstSaveBtn->click();
    QCOMPARE(FDialogs->Messages.size(), 2);
    QVERIFY(!FDialogs->Messages.contains("保存しました"));
    // Neither failed save leaves a temporary or partial file behind: the folder holds only the
    // taken.bmp directory.
    QCOMPARE(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"taken.bmp"});
    QVERIFY(QFileInfo(dir.filePath("taken.bmp")).isDir());
}

void TestMainForm::clipboardPasteAndCopy() {
    QClipboard* clip = QApplication::clipboard();
    // With only text on the clipboard, pasting refuses with a message about the bitmap format and
    // loads nothing.
    clip->setText("only text");
    FForm->SrcPasteBtn->click();
    QCOMPARE(FDialogs->Messages, QStringList{"クリップボードから取り出す形式は、\n「Windows "
                                             "ビットマップグラフィック」でなければなりません。"});
    QVERIFY(FForm->SrcBmp->GetEmpty());

    // The same 4 x 4 Sprite, offered as a clipboard image.
    QImage image(4, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const TColor c = Sprite(x, y);
            image.setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
        }
    clip->setImage(image);
    FForm->SrcPasteBtn->click();
    QCOMPARE(FDialogs->Messages.size(), 1);
    QCOMPARE(FForm->SrcLabel->text(), QString("▼元画像( 4x4 )："));
    QCOMPARE(FForm->SrcBmp->GetPixel(0, 2), RGB(10, 20, 30));
    QCOMPARE(FForm->SrcBmp->GetPixelFormat(), pf24bit);

    FForm->BackColLabel->SetFontColor(kBlue);
    // Width 50 with the lock gives 2 x 2, and the copied image must match the run's pixels.
    SetEntry(FForm->SizeWEdit, "50");
    FForm->GoBtn->click();
    clip->setText("replaced by the copy");
    FForm->DstCopyBtn->click();
    QCOMPARE(FDialogs->Messages.last(), QString("コピーしました"));
    const QImage copied = clip->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(copied.size(), QSize(2, 2));
    QCOMPARE(QColor(copied.pixel(0, 0)), QColor(200, 0, 0));
    QCOMPARE(QColor(copied.pixel(1, 0)), QColor(0, 0, 255));
    QCOMPARE(QColor(copied.pixel(0, 1)), QColor(20, 30, 40));
}

// ---------------------------------------------------------------------------------------------

void TestMainForm::midRunActionsAreRefused() {
    FForm->show();
    const QString src = Fixture("mid.bmp", 4, 4, Sprite);
    const QString other = Fixture("other.bmp", 9, 9, [](int, int) { return RGB(3, 3, 3); });
    Load(src);
    FForm->BackColLabel->SetFontColor(kBlue);
    SetEntry(FForm->SizeHEdit, "50");
    QImage pasted(5, 5, QImage::Format_RGB32);
    pasted.fill(Qt::red);
    QApplication::clipboard()->setImage(pasted);

    // runs counts how many runs start; pressed makes the handler act only once, and the other
    // values record what the form shows while the run is under way.
    int runs = 0;
    bool pressed = false, disabledDuring = false, dropAccepted = true;
    int hDuring = 0, modeDuring = -1;
    QSize viewDuring;
    connect(FForm.get(), &QWidget::windowTitleChanged, this, [&](const QString& title) {
        if (title == "0 / 4 <Width>") ++runs;
        // The handler acts at the second width title, in the middle of the first run's width pass.
        if (title != "1 / 4 <Width>" || pressed) return;
        pressed = true;
        TMainForm& f = *FForm;
        disabledDuring = !f.GoBtn->isEnabled() && !f.SrcLoadBtn->isEnabled() &&
                         !f.SrcPasteBtn->isEnabled() && !f.SizeHEdit->isEnabled();
        // The handlers themselves refuse, not only the disabled controls.
        f.GoBtnClick();
        FDialogs->OpenAnswers.push_back(QFile::encodeName(other).toStdString());
        f.SrcLoadBtnClick();
        f.SrcPasteBtnClick();
        // A drop during a run is refused at the drag itself.
        dropAccepted = DropUrls(f, {QUrl::fromLocalFile(other)});
        f.SizeHEdit->setText("10");
        f.SizeHUD->StepBy(-1);
        // Both setting the index and emitting activated are tried, and the combo must still read
        // ratio mode after both.
        f.SizeTypeCmbBox->setCurrentIndex(1);
        emit f.SizeTypeCmbBox->activated(1);
        f.DstSaveBtnClick();
        f.DstCopyBtnClick();
        hDuring = f.SizeHUD->Position();
        modeDuring = f.SizeTypeCmbBox->currentIndex();
        viewDuring = f.DstImage->size();
    });
    FForm->GoBtn->click();
    QVERIFY(pressed);
    QVERIFY(disabledDuring);
    // Only one run started, so the nested GoBtnClick was refused.
    QCOMPARE(runs, 1);
    QVERIFY(!dropAccepted);
    QCOMPARE(hDuring, 50);
    QCOMPARE(modeDuring, 0);
    QCOMPARE(viewDuring, QSize(2, 2));
    // The queued open answer is still there, so the load handler returned before it opened the
    // dialog.
    QCOMPARE(FDialogs->OpenAnswers.size(), std::size_t{1});  // the dialog was never asked
    FDialogs->OpenAnswers.clear();
    QVERIFY(FDialogs->SavePresets.empty());
    QCOMPARE(FDialogs->Messages, QStringList());
    QCOMPARE(FForm->SrcLabel->text(), QString("▼元画像( 4x4 )："));
    QCOMPARE(FForm->SizeHEdit->text(), QString("50"));
    const std::vector<TColor> expected = {RGB(200, 0, 0), kBlue, RGB(20, 30, 40),
                                          RGB(100, 100, 100)};
    QCOMPARE(Pixels(*FForm->DstBmp), expected);
    QVERIFY(FForm->GoBtn->isEnabled() && FForm->SizeHEdit->isEnabled());
    // After the run everything answers again.
    FForm->SrcPasteBtn->click();
    // After the run, pasting takes the 5 x 5 red picture that was put on the clipboard before it.
    QCOMPARE(FForm->SrcLabel->text(), QString("▼元画像( 5x5 )："));
}

void TestMainForm::closeDuringRunWaitsForTheEnd() {
    FForm->show();
    Load(Fixture("close.bmp", 4, 4, Sprite));
    SetEntry(FForm->SizeHEdit, "50");
    // Each flag starts at the opposite of its expected value, so a handler that never ran fails
    // every check.
    bool closedDuring = true, visibleDuring = false, bitmapsDuring = false;
    connect(FForm.get(), &QWidget::windowTitleChanged, this, [&](const QString& title) {
        if (title != "2 / 4 <Width>") return;
        // Closing at the third width title is refused while the run lasts, and the window stays
        // visible with both bitmaps.
        closedDuring = FForm->close();
        visibleDuring = FForm->isVisible();
        bitmapsDuring = FForm->SrcBmp && FForm->DstBmp;
    });
    FForm->GoBtn->click();
    QVERIFY(!closedDuring);
    QVERIFY(visibleDuring);
    QVERIFY(bitmapsDuring);
    // Once the run ends, the refused close takes effect: the window is hidden, both bitmaps are
    // released and drops are switched off.
    QVERIFY(!FForm->isVisible());
    QVERIFY(!FForm->SrcBmp && !FForm->DstBmp);
    QVERIFY(!FForm->acceptDrops());
    // A closed window ignores what still arrives.
    FForm->GoBtn->click();
    // A click on the closed form neither runs nor shows a message.
    QCOMPARE(FDialogs->Messages, QStringList());
}

void TestMainForm::dragScrolling() {
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
    Load(Fixture("big.bmp", 900, 900, [](int x, int y) { return RGB(x, y, 0); }));
    QScrollBar* h = FForm->SrcSBox->horizontalScrollBar();
    QScrollBar* v = FForm->SrcSBox->verticalScrollBar();
    // A 900 x 900 picture in the small view needs scroll ranges, and QTRY waits for the layout to
    // set them.
    QTRY_VERIFY(h->maximum() > 100 && v->maximum() > 100);
    TImage* view = FForm->SrcImage;
    SendMove(view, {10, 10}, Qt::NoButton);  // only recorded
    QCOMPARE(h->value(), 0);
    // Dragging from the recorded (10, 10) to (40, 25) moves the bars by the same distances, 30 and
    // 15.
    SendMove(view, {40, 25}, Qt::LeftButton);
    QCOMPARE(h->value(), 30);
    QCOMPARE(v->value(), 15);
    QCOMPARE(FForm->SrcLastX, 40);
    // Moving back 10 to x = 30 gives a horizontal value of 30 - 10 = 20.
    SendMove(view, {30, 25}, Qt::LeftButton);
    QCOMPARE(h->value(), 20);
    // Left of zero stays at zero.
    SendMove(view, {0, 0}, Qt::LeftButton);
    // From (30, 25) to (0, 0) would give 20 - 30 and 15 - 25, both below zero, so both bars hold
    // at 0.
    QCOMPARE(h->value(), 0);
    QCOMPARE(v->value(), 0);
    SendMove(view, {-50, -50}, Qt::LeftButton);
    QCOMPARE(h->value(), 0);
    // Beyond the far end the bar holds at its maximum.
    SendMove(view, {5000, 10}, Qt::LeftButton);
    QCOMPARE(h->value(), h->maximum());
    // Another button does not drag.
    SendMove(view, {4000, 10}, Qt::RightButton);
    // A right-button move does not scroll, but it still updates SrcLastX, so the next left drag
    // would start from 4000.
    QCOMPARE(h->value(), h->maximum());
    QCOMPARE(FForm->SrcLastX, 4000);
    // The result view drags with its own last position.
    FForm->DstImage->resize(2000, 2000);
    // Enlarging the result view gives it a scroll range; its drag starts from its own move at
    // (100, 100), not from the source view's 4000.
    QScrollBar* dh = FForm->DstSBox->horizontalScrollBar();
    QTRY_VERIFY(dh->maximum() > 100);
    SendMove(FForm->DstImage, {100, 100}, Qt::NoButton);
    SendMove(FForm->DstImage, {150, 100}, Qt::LeftButton);
    // 150 - 100 = 50.
    QCOMPARE(dh->value(), 50);
    QCOMPARE(FForm->DstLastX, 150);
}

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
