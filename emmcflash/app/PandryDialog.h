// The fuse dialog (template 135, "Velmar Fuse", menu 136): a list of rows of the phone's fuse
// block (list 1032: address, type, LSB, MSB, name), read from and written (blown) to a phone in
// download mode one row at a time (Packets/Download/VelmarRead.h, VelmarWrite.h), kept in
// fuse-list text files and written out as a C source table (FuseList.h). The list's cells are
// the model: every operation reads the rows back from their texts.
//
// Every outcome is a status line: the text of 1036, and the main dialog's log when there is one.
// Only a duplicate address asks a question (Yes/No). Values that are no integer 0..0xFFFFFFFF,
// and names that a saved list could not read back, are refused with a status line.
//
// The buttons follow the phone's mode, checked each second on timer 1: read and write need rows
// and a phone in download mode; sending an image needs a programmer and a phone. The long
// operations stop the timer while they run.
//
// Everything runs on the user-interface thread.
#pragma once

#include "FuseList.h"

#include "contract/PhoneInterfaces.h"

#include "Lang/Exception.h"
#include "com/ComError.h"
#include "com/Ref.h"
#include "ui/mfc/Controls.h"
#include "ui/mfc/Wnd.h"

#include <optional>
#include <vector>

class SampleUSBStorageDlg;

class PandryDialog : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    static constexpr UINT_PTR buttonTimer = 1;
    static constexpr UINT buttonTimerMs = 1000;

    // main: the main dialog, the parent, whose log receives the status lines (may be null);
    // phone may be null (no phone: nothing is enabled that needs one).
    PandryDialog(SampleUSBStorageDlg* main, ITovikPhone* phone, SHORT portId);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

    void UpdateButtons(bool allowReadWrite);
    void ShowStatus(const CString& text);
    void ReportException(const Lang::Exception& exception);
    void ReportComError(const CString& prefix, const _com_error& error);
    // Rewrites the first row of the address, or appends one.
    void AddOrReplaceRow(uint32_t address, bool raw, uint32_t lsb, uint32_t msb, const CString& name);
    void SetRowText(int item, uint32_t address, bool raw, uint32_t lsb, uint32_t msb, const CString& name);
    // The rows as their cell texts, in list order.
    std::vector<FuseList::Cells> Rows() const;
    // The port of the phone (the image sending of the main dialog takes it).
    SHORT PortId() const { return m_portId; }
    // Sends the flash programmer to the phone through the main dialog's SendImage, whose log
    // and message boxes report how it went.
    void SendProgrammer();

    CString m_strFlashProgrammer;
    CListCtrl m_list;

protected:
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnTimer(UINT_PTR id);
    void OnAddAddress();
    void OnRemoveAddress();
    void OnReadAddresses();
    void OnWriteToDevice();
    void OnBrowseFlashProgrammer();
    void OnSendImage();
    void OnOpenFuseList();
    void OnSaveFuseListAsText();
    void OnSaveFuseListAsC();
    void OnClose();

private:
    // The row of the address, or -1.
    int FindRow(uint32_t address) const;
    // The value of a cell; a status line names the text when it is none.
    std::optional<uint32_t> CellValue(int item, int column);
    // A value typed in the address dialog (empty: 0); a status line names the text when it is
    // none.
    std::optional<uint32_t> EnteredValue(const CString& text);
    // Asks for a file: the path, or empty when cancelled.
    Lang::String ChooseFile(bool open, const char16_t* filter, const char16_t* extension, DWORD flags);
    // Writes the file in one piece, replacing an existing one only when all of it was written.
    void SaveFile(const Lang::String& path, const std::string& bytes);
    void StopTimer();
    void RestartTimer();

    SampleUSBStorageDlg* m_main;
    Com::Ref<ITovikPhone> m_phone;
    SHORT m_portId;
    HICON m_hIcon = nullptr;
};
