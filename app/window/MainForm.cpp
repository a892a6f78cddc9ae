/*
 * Builds the reduction window and connects every control to a handler that runs through Guarded. A
 * picture is loaded, dropped or pasted into SrcBmp with its hidden-pixel mask SrcHidden. It is
 * shown in SrcImage with hidden pixels painted in the key colour, and the size entries preview a
 * target in DstImage. A run reduces the source view into a fresh bitmap that becomes DstBmp, ready
 * to copy or save. FRunning marks a run in progress: the buttons that would change the bitmaps are
 * disabled, their handlers return or refuse, a close is deferred through FCloseAfterRun, and a key
 * picked meanwhile sets FSourceStale. SizeGuard keeps the form's own position changes from
 * starting another preview.
 */
#include "MainForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>
#include <utility>
#include <vector>

#include "Clipboard.h"
#include "ColorLabel.h"
#include "Image.h"
#include "Messages.h"
#include "Reduce.h"
#include "TargetSize.h"
#include "Workflow.h"

namespace {
// The design font, then the Japanese gothic faces a Linux desktop is likely to have.
QFont DesignFont(int pixels, bool bold = false) {
    // Qt takes the first of these families that is installed.
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                      QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                      QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic")});
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QWidget* Panel(QWidget* parent, const char* name) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    return panel;
}

template <class T>
T* Place(T* widget, const char* name, int left, int top, int width = -1, int height = -1) {
    widget->setObjectName(name);
    if (width < 0) {
        widget->adjustSize();
        widget->move(left, top);
    } else {
        widget->setGeometry(left, top, width, height);
    }
    return widget;
}

// With widgetResizable off the image keeps the size it gives itself and the box scrolls over it.
QScrollArea* ScrollBox(QWidget* parent, const char* name, TImage* image, const char* imageName) {
    auto* box = new QScrollArea(parent);
    box->setObjectName(name);
    box->setWidgetResizable(false);
    box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image->setObjectName(imageName);
    // 141 x 153 is the view size until a picture is loaded, so a size change before any load works
    // from it.
    image->resize(141, 153);
    box->setWidget(image);
    return box;
}

// Restores a flag on every way out of a scope.
class TFlagScope {
  public:
    // Saves the flag's value, sets the new one, and puts the saved value back in the destructor,
    // also when an exception leaves the scope.
    TFlagScope(bool& flag, bool value) : FFlag(flag), FOld(flag) { FFlag = value; }
    ~TFlagScope() { FFlag = FOld; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

  private:
    bool& FFlag;
    bool FOld;
};

// Holds the user's input to one window for a scope and hands it on, in order, at its end.
// Painting and timers go on meanwhile.
class TInputHold : public QObject {
  public:
    // The filter is installed on the whole application, so it sees events before any widget of the
    // window does.
    explicit TInputHold(QWidget* window) : FWindow(window) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    // The filter is removed before reposting, so the held events are not caught again; a target
    // destroyed meanwhile has a null QPointer and its event is dropped.
    ~TInputHold() override {
        QCoreApplication::instance()->removeEventFilter(this);
        for (auto& [target, event] : FHeld)
            if (target) QCoreApplication::postEvent(target, event.release());
    }
    TInputHold(const TInputHold&) = delete;
    TInputHold& operator=(const TInputHold&) = delete;

  protected:
    // Only key, mouse, wheel, input-method and context-menu events aimed at widgets of FWindow are
    // kept, as clones in arrival order; returning true keeps them from their targets for now.
    // Everything else passes.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::InputMethod:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
                break;
            default:
                return false;
        }
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != FWindow) return false;
        FHeld.emplace_back(QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone()));
        return true;
    }

  private:
    QWidget* FWindow;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> FHeld;
};
}  // namespace

// The controls must exist before they are connected; FormCreate comes last, and until it has made
// the bitmaps Guarded ignores every handler.
TMainForm::TMainForm(TDialogs& dialogs, QWidget* parent) : QWidget(parent), FDialogs(dialogs) {
    setObjectName("MainForm");
    CreateControls();
    ConnectHandlers();
    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::CreateControls() {
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setFont(DesignFont(12));
    resize(618, 427);
    // Centres the 618 x 427 window on the primary screen's free area.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    Panel_T = Panel(this, "Panel_T");
    Panel_T->setFixedHeight(93);

    GBoxTransSet = Place(new QGroupBox("透過設定", Panel_T), "GBoxTransSet", 4, 4, 385, 49);
    TransCBtn =
        Place(new QPushButton("透過色：スポイト", GBoxTransSet), "TransCBtn", 10, 16, 95, 25);
    TransColLabel =
        Place(new TColorLabel("■クリック", GBoxTransSet), "TransColLabel", 112, 20, 72, 16);
    BGCBtn = Place(new QPushButton("背景色：スポイト", GBoxTransSet), "BGCBtn", 202, 16, 95, 25);
    BackColLabel =
        Place(new TColorLabel("■クリック", GBoxTransSet), "BackColLabel", 304, 20, 72, 16);
    // Both colour labels start as lime text on black.
    for (TColorLabel* label : {TransColLabel, BackColLabel}) {
        label->setFont(DesignFont(16, true));
        label->SetFontColor(clLime);
        label->SetBackColor(clBlack);
        label->setCursor(Qt::PointingHandCursor);
    }

    GroupBox1 = Place(new QGroupBox("拡縮サイズ", Panel_T), "GroupBox1", 396, 4, 205, 81);
    Label1 = Place(new QLabel("縦：", GroupBox1), "Label1", 11, 24);
    SizeHEdit = Place(new QLineEdit("100", GroupBox1), "SizeHEdit", 32, 21, 45, 20);
    SizeHUD = Place(new TUpDown(GroupBox1), "SizeHUD", 77, 21, 15, 20);
    SizeTypeCmbBox = Place(new QComboBox(GroupBox1), "SizeTypeCmbBox", 100, 21, 93, 20);
    SizeTypeCmbBox->addItems({"比率(%)", "ピクセル"});
    SizeTypeCmbBox->setEditable(false);
    Label2 = Place(new QLabel("横：", GroupBox1), "Label2", 11, 53);
    SizeWEdit = Place(new QLineEdit("100", GroupBox1), "SizeWEdit", 32, 49, 45, 20);
    SizeWUD = Place(new TUpDown(GroupBox1), "SizeWUD", 77, 49, 15, 20);
    // Both up-downs start at 100 within 1..500, matching the "100" in their edits.
    for (TUpDown* ud : {SizeHUD, SizeWUD}) {
        ud->SetMin(1);
        ud->SetMax(500);
        ud->SetPosition(100);
    }
    SizeHUD->SetBuddy(SizeHEdit);
    SizeWUD->SetBuddy(SizeWEdit);
    SizeRatioCBox =
        Place(new QCheckBox("縦横比を固定", GroupBox1), "SizeRatioCBox", 100, 48, 97, 17);
    SizeRatioCBox->setChecked(true);

    SrcLoadBtn = Place(new QPushButton("読み込み", Panel_T), "SrcLoadBtn", 4, 60, 65, 25);
    SrcPasteBtn = Place(new QPushButton("貼り付け", Panel_T), "SrcPasteBtn", 68, 60, 69, 25);
    GoBtn = Place(new QPushButton("処理開始", Panel_T), "GoBtn", 156, 60, 85, 25);
    DstCopyBtn = Place(new QPushButton("コピー", Panel_T), "DstCopyBtn", 260, 60, 65, 25);
    DstSaveBtn = Place(new QPushButton("保存", Panel_T), "DstSaveBtn", 324, 60, 65, 25);

    Panel_B = Panel(this, "Panel_B");
    Splitter1 = new QSplitter(Qt::Horizontal, Panel_B);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->setStyleSheet("QSplitter#Splitter1::handle { background-color: #008000; }");

    Panel_BL = Panel(Splitter1, "Panel_BL");
    Panel_BLT = Panel(Panel_BL, "Panel_BLT");
    Panel_BLT->setFixedHeight(24);
    SrcLabel = Place(new QLabel("▼元画像：", Panel_BLT), "SrcLabel", 4, 4);
    SrcLabel->setFont(DesignFont(16));
    SrcLabel->adjustSize();
    SrcImage = new TImage;
    SrcSBox = ScrollBox(Panel_BL, "SrcSBox", SrcImage, "SrcImage");

    Panel_BR = Panel(Splitter1, "Panel_BR");
    Panel_BRT = Panel(Panel_BR, "Panel_BRT");
    Panel_BRT->setFixedHeight(24);
    DstLabel = Place(new QLabel("▼縮小画像", Panel_BRT), "DstLabel", 3, 4);
    DstLabel->setFont(DesignFont(16));
    DstLabel->adjustSize();
    DstImage = new TImage;
    DstSBox = ScrollBox(Panel_BR, "DstSBox", DstImage, "DstImage");

    // Each column stacks its title strip, fixed at 24 pixels high, over its scroll box, which
    // takes all the remaining height.
    for (auto [pane, title, box] :
         {std::tuple{Panel_BL, Panel_BLT, SrcSBox}, std::tuple{Panel_BR, Panel_BRT, DstSBox}}) {
        auto* column = new QVBoxLayout(pane);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(title);
        column->addWidget(box, 1);
    }
    Splitter1->addWidget(Panel_BL);
    Splitter1->addWidget(Panel_BR);
    // The right pane keeps its width when the window is resized; the source pane takes the rest.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    // The right pane starts 309 wide; with the 3-pixel handle the left gets 618 - 3 - 309 = 306.
    Splitter1->setSizes({width() - 3 - 309, 309});
    Splitter1->handle(1)->setCursor(Qt::SplitHCursor);
    auto* bottom = new QHBoxLayout(Panel_B);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(Splitter1);

    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->setSpacing(0);
    whole->addWidget(Panel_T);
    whole->addWidget(Panel_B, 1);

    // Each widget hands focus to the next one in this list.
    QWidget* order[] = {BGCBtn,     TransCBtn,     SizeTypeCmbBox, SizeWEdit,
                        SizeHEdit,  SizeRatioCBox, SrcLoadBtn,     SrcPasteBtn,
                        DstCopyBtn, DstSaveBtn,    GoBtn};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    // The open filter goes through QtFilter, so *.BMP, *.PNG and *.JPG are also offered in lower
    // case.
    ODialog.DefaultExt = "BMP";
    ODialog.Filter = "BMP/PNG/JPGイメージ(*.BMP/PNG/JPG)|*.BMP;*.PNG;*.JPG";
    SDialog.DefaultExt = "BMP";
    SDialog.Filter = "BMPイメージ(*.bmp)|*.bmp|PNGイメージ(*.png)|*.png|JPGイメージ(*.jpg)|*.jpg";
}

// Runs a handler only while both bitmaps exist, that is after FormCreate and before FormClose. Any
// exception becomes a message box instead of leaving the Qt slot. Afterwards a close that was
// asked for during a run is carried out, once the run has ended.
template <class F>
void TMainForm::Guarded(F&& handler) {
    if (!SrcBmp || !DstBmp) return;
    try {
        handler();
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(QString::fromUtf8(e.what()));
    } catch (...) {
        FDialogs.ShowMessage(QString::fromUtf8(kMsgUnknownError));
    }
    CloseIfDeferred();
}

void TMainForm::ConnectHandlers() {
    // Connects a button's clicked signal to a member handler wrapped in Guarded.
    const auto click = [this](QPushButton* button, void (TMainForm::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    click(GoBtn, &TMainForm::GoBtnClick);
    click(SrcLoadBtn, &TMainForm::SrcLoadBtnClick);
    click(SrcPasteBtn, &TMainForm::SrcPasteBtnClick);
    click(DstCopyBtn, &TMainForm::DstCopyBtnClick);
    click(DstSaveBtn, &TMainForm::DstSaveBtnClick);
    click(TransCBtn, &TMainForm::TransCBtnClick);
    click(BGCBtn, &TMainForm::BGCBtnClick);
    for (TColorLabel* label : {TransColLabel, BackColLabel})
        connect(label, &TColorLabel::Click, this,
                [this](TColorLabel* s) { Guarded([this, s] { TransColLabelClick(s); }); });
    connect(SrcImage, &TImage::Click, this, [this] { Guarded([this] { SrcImageClick(); }); });
    // The inner lambda takes b, x and y by reference; that holds because Guarded runs it before
    // the slot returns.
    connect(SrcImage, &TImage::MouseMove, this, [this](TImage*, Qt::MouseButtons b, int x, int y) {
        Guarded([&] { SrcImageMouseMove(b, x, y); });
    });
    connect(DstImage, &TImage::MouseMove, this, [this](TImage*, Qt::MouseButtons b, int x, int y) {
        Guarded([&] { DstImageMouseMove(b, x, y); });
    });
    connect(SizeTypeCmbBox, &QComboBox::activated, this,
            [this] { Guarded([this] { SizeTypeCmbBoxChange(); }); });
    connect(SizeHEdit, &QLineEdit::textChanged, this,
            [this] { Guarded([this] { SizeHEditChange(); }); });
    connect(SizeWEdit, &QLineEdit::textChanged, this,
            [this] { Guarded([this] { SizeWEditChange(); }); });
    // Every path that leaves handled false, an early return in Guarded or an exception, ends with
    // the change refused.
    for (TUpDown* ud : {SizeHUD, SizeWUD})
        connect(ud, &TUpDown::ChangingEx, this,
                [this](TUpDown* s, bool& allow, std::int16_t n, TUpDownDirection d) {
                    // A size change that failed half-way must not leave the entry showing it.
                    bool handled = false;
                    Guarded([&] {
                        SizeHUDChangingEx(s, allow, n, d);
                        handled = true;
                    });
                    if (!handled) allow = false;
                });
}

// PickMode 0 picks no colour; FAppliedSizeMode 0 is the ratio entry; SizeGuard true lets position
// changes build previews.
void TMainForm::FormCreate() {
    setAcceptDrops(true);
    // Qt already reports the primary button as the left one when the user swapped them.
    DragButton = Qt::LeftButton;
    SrcBmp = std::make_unique<TBitmap>();
    SrcBmp->SetPixelFormat(pf24bit);
    DstBmp = std::make_unique<TBitmap>();
    DstBmp->SetPixelFormat(pf24bit);
    SizeTypeCmbBox->setCurrentIndex(0);
    FAppliedSizeMode = 0;
    PickMode = 0;
    SizeGuard = true;
}

// With the bitmaps gone, Guarded turns every later handler into a no-op.
void TMainForm::FormClose() {
    SrcBmp.reset();
    DstBmp.reset();
    setAcceptDrops(false);
}

// Close during a run is postponed; Guarded calls CloseIfDeferred after the handler that ran it
// returns.
void TMainForm::closeEvent(QCloseEvent* event) {
    if (FRunning) {
        // The run holds rows of bitmaps this window owns; it closes as soon as the run ends.
        FCloseAfterRun = true;
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

// Clears the request before close() so closeEvent, now with FRunning false, runs FormClose and
// accepts.
void TMainForm::CloseIfDeferred() {
    if (!FCloseAfterRun || FRunning) return;
    FCloseAfterRun = false;
    close();
}

// The colour pick buttons and labels stay enabled, which is why a key may change during a run.
void TMainForm::SetRunning(bool running) {
    FRunning = running;
    for (QWidget* w : std::initializer_list<QWidget*>{GoBtn, SrcLoadBtn, SrcPasteBtn, DstCopyBtn,
                                                      DstSaveBtn, GroupBox1})
        w->setEnabled(!running);
}

// processEvents lets the new title be drawn, and it also runs other queued events in the middle of
// a reduction; the FRunning checks guard against those.
void TMainForm::ShowProgress(const std::string& text) {
    setWindowTitle(QString::fromUtf8(text));
    QCoreApplication::processEvents();
}

void TMainForm::GoBtnClick() {
    if (FRunning) return;
    // A key chosen during the last run is not yet in the view, which is what gets reduced.
    if (FSourceStale) ShowSource();
    TBitmap& source = SrcImage->Picture();
    if (source.GetEmpty()) {
        FDialogs.ShowMessage(QString::fromUtf8(kMsgNoSource));
        return;
    }
    // The target size is the result view's current size, as the last preview or size-mode change
    // left it.
    const int w = DstImage->width(), h = DstImage->height();
    // The reduction only shrinks: a result row is written over the rows it was averaged from.
    if (w < 1 || h < 1 || w > source.GetWidth() || h > source.GetHeight()) {
        FDialogs.ShowMessage(QString::fromUtf8(kMsgBadTarget));
        return;
    }
    // Reduced into a fresh bitmap, so a run that fails keeps the previous result whole.
    TBitmap result;
    result.SetPixelFormat(pf24bit);
    result.SetSize(w, h);
    {
        SetRunning(true);
        // The destructor re-enables the controls and restores the title also when ReduceImage
        // throws.
        struct TEndRun {
            TMainForm& Form;
            ~TEndRun() {
                Form.SetRunning(false);
                Form.setWindowTitle(QString::fromUtf8(kWindowTitle));
            }
        } endRun{*this};
        // The source view, with hidden pixels painted in the key colour, is what gets reduced, so
        // hidden pixels drop out like the key.
        ReduceImage(source, result, TransColLabel->FontColor(), BackColLabel->FontColor(),
                    [this](const std::string& text) { ShowProgress(text); });
    }
    // Only a finished run reaches this line; the swap hands the result to DstBmp and leaves the
    // old pixels in result, freed at the end of the method.
    DstBmp->Swap(result);
    // Rebuilds the source view from SrcBmp, which also takes in a key picked during the run.
    ShowSource();
    DstImage->Picture().Assign(DstBmp.get());
    DstImage->Repaint();
}

void TMainForm::SrcLoadBtnClick() {
    if (FRunning) return;
    if (!FDialogs.Execute(ODialog)) return;
    LoadFromFile(ODialog.FileName);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags that carry URLs are offered, and only while idle with the bitmaps in place.
    const QMimeData* mime = event->mimeData();
    if (!FRunning && SrcBmp && mime && mime->hasUrls()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
    Guarded([&] {
        const QMimeData* mime = event->mimeData();
        if (FRunning || !mime || !mime->hasUrls()) {
            event->ignore();
            return;
        }
        const QList<QUrl> urls = mime->urls();
        event->acceptProposedAction();
        // Only the first file of a drop is loaded; an empty name stands for one we cannot open.
        std::string fileName;
        // encodeName gives the path in the file system's own bytes, as LoadPicture expects.
        if (!urls.isEmpty() && urls.first().isLocalFile())
            fileName = QFile::encodeName(urls.first().toLocalFile()).toStdString();
        // The program the drag came from waits until the drop returns, and a load can end in a
        // message box: load once the drop is finished.
        QTimer::singleShot(0, this, [this, fileName] {
            Guarded([&] {
                if (FRunning) return;
                if (fileName.empty())
                    FDialogs.ShowMessage(QString::fromUtf8(kMsgLoadFailed));
                else
                    LoadFromFile(fileName);
            });
        });
    });
}

// Loads a named file through the same guard as the buttons, unless a run is in progress.
void TMainForm::OpenFile(const std::string& fileName) {
    Guarded([&] {
        if (!FRunning) LoadFromFile(fileName);
    });
}

// Results other than kLoadOk and kLoadNoPicture, an unknown extension among them, show the
// load-failed message. Exceptions raised by LoadPicture reach Guarded, which shows their text.
void TMainForm::LoadFromFile(const std::string& fileName) {
    switch (LoadPicture(*SrcBmp, SrcHidden, fileName)) {
        case kLoadOk:
            AfterLoad();
            return;
        case kLoadNoPicture:
            FDialogs.ShowMessage(QString::fromUtf8(kMsgNoPicture));
            return;
        default:
            FDialogs.ShowMessage(QString::fromUtf8(kMsgLoadFailed));
            return;
    }
}

void TMainForm::SrcPasteBtnClick() {
    if (FRunning) return;
    if (!Clipboard().HasFormat(CF_BITMAP)) {
        FDialogs.ShowMessage(QString::fromUtf8(kMsgClipboardFormat));
        return;
    }
    const HBITMAP handle = Clipboard().GetAsHandle(CF_BITMAP);
    if (!handle) {
        FDialogs.ShowMessage(QString::fromUtf8(kMsgClipboardFormat));
        return;
    }
    // The mask is taken from the pasted picture before AfterLoad turns SrcBmp into 24 bits and so
    // drops its alpha. Both are swapped in together so SrcBmp and SrcHidden always match.
    TBitmap pasted;
    pasted.LoadFromClipboardFormat(CF_BITMAP, handle.get(), nullptr);
    THiddenPixels hidden = THiddenPixels::Of(pasted);
    SrcBmp->Swap(pasted);
    SrcHidden.Swap(hidden);
    AfterLoad();
}

// Converting to 24 bits here drops any alpha once the mask has been taken. The label then shows
// the view's size, which the view took from the picture. The size entries go back to full size,
// which also resets the preview.
void TMainForm::AfterLoad() {
    SrcBmp->SetPixelFormat(pf24bit);
    ShowSource();
    SrcLabel->setText(
        QStringLiteral("▼元画像( %1x%2 )：").arg(SrcImage->width()).arg(SrcImage->height()));
    SrcLabel->adjustSize();
    SizeTypeCmbBoxChange();
}

void TMainForm::ShowSource() {
    TBitmap& view = SrcImage->Picture();
    // Assign copies SrcBmp into the view; the hidden pixels are painted over that copy only, so
    // SrcBmp keeps its stored colours.
    view.Assign(SrcBmp.get());
    PaintHiddenPixels(view, SrcHidden, TransColLabel->FontColor());
    // Repaint is called only when pixels were painted; otherwise the view stays as Assign left it.
    if (!SrcHidden.Empty()) SrcImage->Repaint();
    FSourceStale = false;
}

void TMainForm::SetTransColor(TColor color) {
    TransColLabel->SetFontColor(color);
    // The label's background is the complement of its text colour so the text stays readable.
    TransColLabel->SetBackColor(ComplementOf(color));
    // Hidden pixels are shown in the key colour, so a new key must repaint the source view.
    if (SrcHidden.Empty()) return;
    // A run holds the rows of the view's picture; it is repainted when the run is over.
    if (FRunning)
        FSourceStale = true;
    else
        ShowSource();
}

void TMainForm::DstCopyBtnClick() {
    if (FRunning) return;
    if (DstBmp->GetEmpty()) {
        FDialogs.ShowMessage(QString::fromUtf8(kMsgNoResult));
        return;
    }
    TClipboardFormat format = 0;
    HBITMAP handle;
    HPALETTE palette;
    // Clipboard().SetAsHandle receives the handle by move.
    DstBmp->SaveToClipboardFormat(format, handle, palette);
    Clipboard().SetAsHandle(format, std::move(handle));
    FDialogs.ShowMessage(QString::fromUtf8(kMsgCopied));
}

void TMainForm::DstSaveBtnClick() {
    if (FRunning) return;
    if (DstBmp->GetEmpty()) {
        FDialogs.ShowMessage(QString::fromUtf8(kMsgNoResult));
        return;
    }
    // Strips the extension from the last name, so the dialog opens on the base name.
    SDialog.FileName = ChangeFileExtToNone(SDialog.FileName);
    if (!FDialogs.Execute(SDialog)) return;
    // Only a Saved result gets the confirmation; an unknown extension ends silently, and an
    // exception goes to Guarded's message box.
    if (SavePicture(*DstBmp, SDialog.FileName) == TSaveResult::Saved)
        FDialogs.ShowMessage(QString::fromUtf8(kMsgSaved));
}

void TMainForm::TransCBtnClick() {
    // 1 means the next click on the source view picks the key colour; 2, in BGCBtnClick, the
    // background.
    PickMode = 1;
    SrcImage->setCursor(Qt::PointingHandCursor);
}

void TMainForm::BGCBtnClick() {
    PickMode = 2;
    SrcImage->setCursor(Qt::PointingHandCursor);
}

void TMainForm::SrcImageClick() {
    TColorLabel* target = PickMode == 1 ? TransColLabel : PickMode == 2 ? BackColLabel : nullptr;
    if (target) {
        // The colour is read at the last position the mouse moved to, as recorded by
        // SrcImageMouseMove.
        const TColor color = SrcImage->Picture().GetPixel(SrcLastX, SrcLastY);
        // Outside the picture (or with none loaded) there is no colour to take.
        if (color != clNone && target == TransColLabel) {
            SetTransColor(color);
        } else if (color != clNone) {
            target->SetFontColor(color);
            target->SetBackColor(ComplementOf(color));
        }
    }
    SrcImage->unsetCursor();
}

// Serves both colour labels: the key label goes through SetTransColor so the source view follows,
// while the background label only recolours itself.
void TMainForm::TransColLabelClick(TColorLabel* sender) {
    CDialog.Color = sender->FontColor();
    if (!FDialogs.Execute(CDialog)) return;
    if (sender == TransColLabel) {
        SetTransColor(CDialog.Color);
        return;
    }
    sender->SetFontColor(CDialog.Color);
    sender->SetBackColor(ComplementOf(CDialog.Color));
}

void TMainForm::SizeTypeCmbBoxChange() {
    if (FRunning) {
        // The entries still belong to the mode in force; show that mode again.
        const QSignalBlocker quiet(SizeTypeCmbBox);
        SizeTypeCmbBox->setCurrentIndex(FAppliedSizeMode);
        return;
    }
    {
        // Full size is applied below in one step; the entries need no preview each.
        const TFlagScope quiet(SizeGuard, false);
        // In pixel mode both entries start at the view's size, clamped to 1..32767. In ratio mode
        // both start at 100, which is then also the maximum, so a ratio can only shrink.
        if (SizeTypeCmbBox->currentIndex() == 1) {
            SizeHUD->SetMax(ClampPosition(SrcImage->height()));
            SizeHUD->SetPosition(ClampPosition(SrcImage->height()));
            SizeWUD->SetMax(ClampPosition(SrcImage->width()));
            SizeWUD->SetPosition(ClampPosition(SrcImage->width()));
        } else {
            SizeHUD->SetMax(100);
            SizeHUD->SetPosition(100);
            SizeWUD->SetMax(100);
            SizeWUD->SetPosition(100);
        }
    }
    FAppliedSizeMode = SizeTypeCmbBox->currentIndex();
    // The preview becomes an exact copy of the source view; a picture that is not empty also
    // brings the result view to the source size.
    DstImage->Picture().Assign(&SrcImage->Picture());
}

namespace {
// The edit's number, 0 when the text is not one.
long long EditValue(const QLineEdit* edit) {
    // Surrounding spaces are ignored; text that is not a whole number gives 0.
    bool ok = false;
    const long long value = edit->text().trimmed().toLongLong(&ok);
    return ok ? value : 0;
}
}  // namespace

void TMainForm::SizeHEditChange() {
    // 0 and text that is not a number leave the position alone; any other value is clamped to
    // 1..32767 first.
    if (const long long value = EditValue(SizeHEdit); value != 0)
        SizeHUD->SetPosition(ClampPosition(value));
}

void TMainForm::SizeWEditChange() {
    if (const long long value = EditValue(SizeWEdit); value != 0)
        SizeWUD->SetPosition(ClampPosition(value));
}

// Runs for both up-downs before a new position is taken. While SizeGuard is off, allowChange is
// left as it is. During a run the change is refused. Otherwise the change builds the target size
// and its preview and is allowed.
void TMainForm::SizeHUDChangingEx(TUpDown* sender, bool& allowChange, std::int16_t newValue,
                                  TUpDownDirection) {
    if (!SizeGuard) return;
    if (FRunning) {
        allowChange = false;
        return;
    }
    // Keeps other->SetPosition below from starting a second preview inside this one.
    const TFlagScope busy(SizeGuard, false);
    // The sender is told apart by object name: SizeHUD is the height entry, any other the width.
    const bool heightChanged = sender->objectName() == QLatin1String("SizeHUD");
    TUpDown* other = heightChanged ? SizeWUD : SizeHUD;
    const TSizeMode mode =
        SizeTypeCmbBox->currentIndex() == 1 ? TSizeMode::Pixels : TSizeMode::Ratio;
    const TTargetSize target =
        ComputeTargetSize(mode, heightChanged, SizeRatioCBox->isChecked(), newValue,
                          other->Position(), SrcImage->width(), SrcImage->height());
    // A negative OtherPosition means the lock is off and the other entry keeps its value.
    if (target.OtherPosition >= 0) other->SetPosition(ClampPosition(target.OtherPosition));

    TBitmap& preview = DstImage->Picture();
    preview.SetSize(target.Width, target.Height);
    // The view's size is the target GoBtnClick reduces to, so it is set even when the picture is
    // empty.
    DstImage->resize(target.Width, target.Height);
    preview.Canvas().StretchDraw(TRect{0, 0, target.Width, target.Height}, SrcImage->Picture());
    DstImage->Repaint();
    // Painting goes on, but a key press or click that arrived meanwhile waits until this change
    // is over: handled now, it would start a size change inside this one and be lost.
    const TInputHold hold(this);
    QCoreApplication::processEvents();
    allowChange = true;
}

void TMainForm::SrcImageMouseMove(Qt::MouseButtons buttons, int x, int y) {
    ScrollBy(SrcSBox, x, y, SrcLastX, SrcLastY, buttons);
}

void TMainForm::DstImageMouseMove(Qt::MouseButtons buttons, int x, int y) {
    ScrollBy(DstSBox, x, y, DstLastX, DstLastY, buttons);
}

// While the drag button is held, each bar moves by the pointer's change since the last move. For
// example, x from 100 to 110 adds 10 to the horizontal value. The last position is stored on every
// move, buttons or not, and SrcImageClick reads it as the click point.
void TMainForm::ScrollBy(QScrollArea* box, int x, int y, int& lastX, int& lastY,
                         Qt::MouseButtons buttons) {
    if (buttons & DragButton) {
        for (auto [bar, now, last] : {std::tuple{box->horizontalScrollBar(), x, lastX},
                                      std::tuple{box->verticalScrollBar(), y, lastY}}) {
            // The range is the content's extent; the bar clamps what lies beyond its reach.
            const int range = bar->maximum() + bar->pageStep();
            if (now > last && bar->value() < range)
                bar->setValue(bar->value() + (now - last));
            else if (now < last && bar->value() != 0)
                bar->setValue(bar->value() - (last - now));
        }
    }
    lastX = x;
    lastY = y;
}
