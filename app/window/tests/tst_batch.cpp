// The window and vitrane-batch run one pipeline: the same picture, colours and size give the
// same file, byte for byte, in every output format.
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "ColorLabel.h"
#include "MainForm.h"
#include "QtBridge.h"
#include "ScriptedDialogs.h"
#include "Workflow.h"

// Each data row names the source file, the output file and the percent typed into the height entry
// and passed with -p; the file extensions pick the format each side reads and writes.
class TestBatchEqualsWindow : public QObject {
    Q_OBJECT

  private slots:
    // The picture formats are registered once for the whole run, so every row can load and save,
    // and they are removed again in cleanupTestCase.
    void initTestCase() { RegisterPictureFormats(QtBridge::ScreenColorDepth()); }
    void cleanupTestCase() { UnregisterPictureFormats(); }
    void sameBytes_data();
    void sameBytes();
};

void TestBatchEqualsWindow::sameBytes_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("percent");
    QTest::newRow("bmp to png at 50") << "sprite.bmp"
                                      << "out.png"
                                      << "50";
    QTest::newRow("png to bmp at 33") << "sprite.png"
                                      << "out.bmp"
                                      << "33";
    QTest::newRow("png to jpg at 75") << "sprite.png"
                                      << "out.jpg"
                                      << "75";
}

void TestBatchEqualsWindow::sameBytes() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, percent);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A figure with soft edges on a magenta key: every box mixes key and figure pixels.
    TBitmap picture;
    picture.SetPixelFormat(pf24bit);
    picture.SetSize(61, 47);
    for (int y = 0; y < 47; ++y)
        for (int x = 0; x < 61; ++x) {
            // The figure is the disc of radius sqrt(380), about 19.5, around (30, 23); every pixel
            // outside it is the magenta key.
            const int dx = x - 30, dy = y - 23;
            // The figure colours follow the position: the centre (30, 23) gives RGB(120, 255 - 115
            // = 140, 690 % 256 = 178).
            picture.SetPixel(x, y,
                             dx * dx + dy * dy < 380 ? RGB(x * 4, 255 - y * 5, (x * y) % 256)
                                                     : RGB(255, 0, 255));
        }
    const std::string source = QFile::encodeName(dir.filePath(input)).toStdString();
    // The source is written in the row's input format first, so the window and the batch program
    // read the same file.
    QCOMPARE(SavePicture(picture, source), TSaveResult::Saved);

    TScriptedDialogs dialogs;
    TMainForm form(dialogs);
    dialogs.OpenAnswers.push_back(source);
    form.SrcLoadBtn->click();
    // The first answer goes to the transparent-colour label and the second to the background
    // label, in the order of the clicks below; RGB(16, 32, 48) is 0x102030, the value the batch
    // program gets with -b.
    dialogs.ColorAnswers = {RGB(255, 0, 255), RGB(16, 32, 48)};
    QTest::mouseClick(form.TransColLabel, Qt::LeftButton);
    QTest::mouseClick(form.BackColLabel, Qt::LeftButton);
    form.SizeHEdit->setText(percent);
    form.GoBtn->click();
    const QString fromWindow = dir.filePath("window-" + output);
    dialogs.SaveAnswers.push_back(QFile::encodeName(fromWindow).toStdString());
    form.DstSaveBtn->click();
    // The last message must be the save confirmation; a failed save shows a different message.
    QCOMPARE(dialogs.Messages.last(), QString::fromUtf8("保存しました"));

    const QString fromBatch = dir.filePath("batch-" + output);
    QProcess batch;
    // VITRANE_BATCH_BIN names the program to start; -t and -b give the key and the background as
    // hex RGB, and they match the dialog answers above.
    batch.start(VITRANE_BATCH_BIN, {"-q", "-t", "FF00FF", "-b", "102030", "-p", percent,
                                    QString::fromStdString(source), fromBatch});
    // The test waits at most 60 seconds, so a batch run that never ends fails the row instead of
    // blocking the suite.
    QVERIFY(batch.waitForFinished(60000));
    QCOMPARE(batch.exitCode(), 0);

    QFile a(fromWindow), b(fromBatch);
    QVERIFY(a.open(QIODevice::ReadOnly));
    QVERIFY(b.open(QIODevice::ReadOnly));
    const QByteArray windowBytes = a.readAll();
    // This check makes sure a real file was written, because two empty or truncated outputs would
    // otherwise compare equal.
    QVERIFY(windowBytes.size() > 50);
    QCOMPARE(windowBytes, b.readAll());
}

QTEST_MAIN(TestBatchEqualsWindow)
#include "tst_batch.moc"
