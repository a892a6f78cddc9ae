// TMainForm: the one window of the program. Its controls hold the settings (the two colours as
// label font colours, the size mode, the entries, the aspect lock, the target size as the
// result view's size); SrcBmp is the 24-bit working source and DstBmp the last result.
//
// Every handler runs inside one guard: an exception shows its message through the dialog seam
// and leaves the window open with whatever the handler's earlier steps did.
//
// A run lets the event loop turn once per row. While it runs, nothing that would resize,
// reformat or free the bitmaps it holds may happen: run, load, drop, paste, size and mode
// changes, copy and save are refused (their controls are disabled as well), and closing the
// window is deferred until the run has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QWidget>

#include "Bitmap.h"
#include "Dialogs.h"
#include "HiddenPixels.h"
#include "UpDown.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class TColorLabel;
class TImage;

class TMainForm : public QWidget {
    Q_OBJECT

  public:
    // dialogs answers every dialog and message box; it must outlive the window.
    explicit TMainForm(TDialogs& dialogs, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Controls, named as their objectName.
    QWidget* Panel_T;
    QGroupBox* GBoxTransSet;
    QPushButton* TransCBtn;
    TColorLabel* TransColLabel;
    QPushButton* BGCBtn;
    TColorLabel* BackColLabel;
    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLineEdit* SizeHEdit;
    TUpDown* SizeHUD;
    QComboBox* SizeTypeCmbBox;
    QLabel* Label2;
    QLineEdit* SizeWEdit;
    TUpDown* SizeWUD;
    QCheckBox* SizeRatioCBox;
    QPushButton* SrcLoadBtn;
    QPushButton* SrcPasteBtn;
    QPushButton* GoBtn;
    QPushButton* DstCopyBtn;
    QPushButton* DstSaveBtn;
    QWidget* Panel_B;
    QSplitter* Splitter1;
    QWidget* Panel_BL;
    QWidget* Panel_BLT;
    QLabel* SrcLabel;
    QScrollArea* SrcSBox;
    TImage* SrcImage;
    QWidget* Panel_BR;
    QWidget* Panel_BRT;
    QLabel* DstLabel;
    QScrollArea* DstSBox;
    TImage* DstImage;
    TOpenDialog ODialog;
    TSaveDialog SDialog;
    TColorDialog CDialog;

    // State. The bitmaps are freed when the window closes.
    std::unique_ptr<TBitmap> SrcBmp;
    std::unique_ptr<TBitmap> DstBmp;
    // The source's fully transparent pixels. SrcBmp keeps the colours stored under them; the
    // source view shows them (and the run reduces them) in the current transparent colour.
    THiddenPixels SrcHidden;
    std::uint8_t PickMode = 0;  // 0 none, 1 transparent colour, 2 background colour
    bool SizeGuard = true;      // false while a size change is being handled
    int SrcLastX = 0;
    int SrcLastY = 0;
    int DstLastX = 0;
    int DstLastY = 0;
    Qt::MouseButton DragButton = Qt::LeftButton;

    bool Running() const { return FRunning; }
    // Loads a file named on the command line (from the desktop's "open with") as a drop would.
    void OpenFile(const std::string& fileName);

  public slots:
    void GoBtnClick();
    void SrcLoadBtnClick();
    void SrcPasteBtnClick();
    void DstCopyBtnClick();
    void DstSaveBtnClick();
    void TransCBtnClick();
    void BGCBtnClick();
    void SrcImageClick();
    void TransColLabelClick(TColorLabel* sender);
    void SizeTypeCmbBoxChange();
    void SizeHEditChange();
    void SizeWEditChange();
    void SizeHUDChangingEx(TUpDown* sender, bool& allowChange, std::int16_t newValue,
                           TUpDownDirection direction);
    void SrcImageMouseMove(Qt::MouseButtons buttons, int x, int y);
    void DstImageMouseMove(Qt::MouseButtons buttons, int x, int y);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void CreateControls();
    void ConnectHandlers();
    void FormCreate();
    void FormClose();
    // Runs handler inside the guard; ignored once the window has freed its bitmaps.
    template <class F>
    void Guarded(F&& handler);
    void ShowProgress(const std::string& text);
    void LoadFromFile(const std::string& fileName);
    void AfterLoad();
    // Puts SrcBmp into the source view with its hidden pixels in the transparent colour.
    void ShowSource();
    void SetTransColor(TColor color);
    void SetRunning(bool running);
    void CloseIfDeferred();
    void ScrollBy(QScrollArea* box, int x, int y, int& lastX, int& lastY, Qt::MouseButtons buttons);

    TDialogs& FDialogs;
    bool FRunning = false;
    bool FCloseAfterRun = false;
    bool FSourceStale = false;  // the transparent colour changed during a run
    int FAppliedSizeMode = 0;
};
