// Pictures with transparency in the window: fully transparent pixels count as key whatever the
// key is, the source view shows them in the key colour, and a paste follows the same rule.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "AlphaFixtures.h"
#include "ColorLabel.h"
#include "Image.h"
#include "MainForm.h"
#include "QtBridge.h"
#include "ScriptedDialogs.h"
#include "Workflow.h"

Q_DECLARE_METATYPE(std::vector<TColor>)

namespace {
constexpr TColor kLime = RGB(0, 255, 0);
constexpr TColor kMagenta = RGB(255, 0, 255);

std::vector<TColor> Pixels(const TBitmap& b) {
    std::vector<TColor> out;
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) out.push_back(b.GetPixel(x, y));
    return out;
}

void SendMove(QWidget* w, QPoint p) {
    QMouseEvent move(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}
}  // namespace

class TestAlpha : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void reducesToHandWorkedPixels_data();
    void reducesToHandWorkedPixels();
    void keyChangesReachTheHiddenPixels();
    void pasteWithAlphaFollowsTheLoadRule();
    void opaquePictureIsShownAsStored();

  private:
    QString WriteFixture(const QString& name, const TBytes& png);
    void Load(const QString& path);
    void Run();
    void Pick(const char* button, QPoint at);

    QTemporaryDir FDir;
    std::unique_ptr<TScriptedDialogs> FDialogs;
    std::unique_ptr<TMainForm> FForm;
};

void TestAlpha::initTestCase() {
    QVERIFY(FDir.isValid());
    RegisterPictureFormats(QtBridge::ScreenColorDepth());
}

void TestAlpha::cleanupTestCase() {
    UnregisterPictureFormats();
}

void TestAlpha::init() {
    FDialogs = std::make_unique<TScriptedDialogs>();
    FForm = std::make_unique<TMainForm>(*FDialogs);
    FForm->BackColLabel->SetFontColor(kFixtureBackground);
}

void TestAlpha::cleanup() {
    FForm.reset();
    QCOMPARE(FDialogs->Unanswered, 0);
    FDialogs.reset();
}

QString TestAlpha::WriteFixture(const QString& name, const TBytes& png) {
    const QString path = FDir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(reinterpret_cast<const char*>(png.data()), static_cast<qint64>(png.size()));
    return path;
}

void TestAlpha::Load(const QString& path) {
    FDialogs->OpenAnswers.push_back(QFile::encodeName(path).toStdString());
    FForm->SrcLoadBtn->click();
}

void TestAlpha::Run() {
    FForm->SizeHEdit->setText("50");
    FForm->GoBtn->click();
}

void TestAlpha::Pick(const char* button, QPoint at) {
    FForm->findChild<QPushButton*>(button)->click();
    SendMove(FForm->SrcImage, at);
    QTest::mouseClick(FForm->SrcImage, Qt::LeftButton, {}, QPoint(0, 0));
}

void TestAlpha::reducesToHandWorkedPixels_data() {
    QTest::addColumn<QByteArray>("png");
    QTest::addColumn<std::vector<TColor>>("expected");
    for (const TAlphaFixture& f : AlphaFixtures())
        QTest::newRow(f.Name.c_str()) << QByteArray(reinterpret_cast<const char*>(f.Png.data()),
                                                    static_cast<qsizetype>(f.Png.size()))
                                      << f.Expected;
}

void TestAlpha::reducesToHandWorkedPixels() {
    QFETCH(QByteArray, png);
    QFETCH(std::vector<TColor>, expected);
    Load(WriteFixture("スプライト 透過.png", TBytes(png.begin(), png.end())));
    QCOMPARE(FDialogs->Messages, QStringList());
    Run();
    QCOMPARE(FDialogs->Messages, QStringList());
    QCOMPARE(FForm->DstBmp->GetWidth(), 3);
    QCOMPARE(FForm->DstBmp->GetHeight(), 1);
    QCOMPARE(Pixels(*FForm->DstBmp), expected);
}

void TestAlpha::keyChangesReachTheHiddenPixels() {
    // Row: red 200, (17,99,3) hidden | black hidden, white hidden | red 100, black hidden.
    Load(WriteFixture("sprite.png", AlphaFixtures().front().Png));
    FForm->show();
    TBitmap& view = FForm->SrcImage->Picture();
    QCOMPARE(Pixels(view).at(1), kLime);
    QCOMPARE(Pixels(view).at(3), kLime);
    QCOMPARE(FForm->SrcBmp->GetPixel(1, 0), RGB(17, 99, 3));  // the stored colour is kept

    FDialogs->ColorAnswers = {kMagenta};
    QTest::mouseClick(FForm->TransColLabel, Qt::LeftButton);
    QCOMPARE(Pixels(view).at(1), kMagenta);
    QCOMPARE(Pixels(view).at(2), kMagenta);
    QCOMPARE(Pixels(view).at(0), RGB(200, 0, 0));
    QCOMPARE(FForm->SrcBmp->GetPixel(3, 0), RGB(255, 255, 255));
    // The eyedropper takes what the view shows at a transparent pixel: the key.
    Pick("BGCBtn", {3, 1});
    QCOMPARE(FForm->BackColLabel->FontColor(), kMagenta);
    Run();
    QCOMPARE(Pixels(*FForm->DstBmp),
             (std::vector<TColor>{RGB(200, 0, 0), kMagenta, RGB(100, 0, 0)}));

    // A key picked from the figure itself: red 200 drops out beside the hidden pixels, and the
    // hidden pixels follow the new key rather than turning back into their stored colours.
    FForm->BackColLabel->SetFontColor(kFixtureBackground);
    Pick("TransCBtn", {0, 0});
    QCOMPARE(FForm->TransColLabel->FontColor(), RGB(200, 0, 0));
    QCOMPARE(Pixels(view).at(1), RGB(200, 0, 0));
    FForm->GoBtn->click();
    QCOMPARE(Pixels(*FForm->DstBmp),
             (std::vector<TColor>{kFixtureBackground, kFixtureBackground, RGB(100, 0, 0)}));
    QCOMPARE(Pixels(view).at(5), RGB(200, 0, 0));  // still shown in the key after the run
}

void TestAlpha::pasteWithAlphaFollowsTheLoadRule() {
    // What another program puts on the clipboard for a PNG with transparency: colours kept
    // under alpha 0, a half-transparent edge.
    QImage image(6, 2, QImage::Format_ARGB32);
    const QRgb row[6] = {qRgba(200, 0, 0, 255), qRgba(40, 0, 0, 64), qRgba(9, 9, 9, 0),
                         qRgba(0, 0, 0, 0),     qRgba(100, 0, 0, 1), qRgba(250, 1, 2, 0)};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) image.setPixel(x, y, row[x]);
    QApplication::clipboard()->setImage(image);
    FForm->SrcPasteBtn->click();
    QCOMPARE(FDialogs->Messages, QStringList());
    QCOMPARE(FForm->SrcImage->Picture().GetPixel(2, 1), kLime);
    Run();
    QCOMPARE(Pixels(*FForm->DstBmp),
             (std::vector<TColor>{RGB(120, 0, 0), kFixtureBackground, RGB(100, 0, 0)}));
}

void TestAlpha::opaquePictureIsShownAsStored() {
    // Without transparency nothing is painted over: a picture of black and white on its own.
    QImage image(2, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(0, 0, 0));
    image.setPixel(1, 0, qRgb(255, 255, 255));
    QApplication::clipboard()->setImage(image);
    FForm->SrcPasteBtn->click();
    QCOMPARE(Pixels(FForm->SrcImage->Picture()), (std::vector<TColor>{clBlack, clWhite}));
    FDialogs->ColorAnswers = {clBlack};
    QTest::mouseClick(FForm->TransColLabel, Qt::LeftButton);
    QCOMPARE(Pixels(FForm->SrcImage->Picture()), (std::vector<TColor>{clBlack, clWhite}));
}

QTEST_MAIN(TestAlpha)
#include "tst_alpha.moc"
