// CDialogEx, as the application's dialogs derive from it: a CDialog.
#pragma once
#include "afxwin.h"

class CDialogEx : public CDialog {
 public:
  CDialogEx() = default;
  explicit CDialogEx(UINT templateId, CWnd* parent = nullptr) : CDialog(templateId, parent) {}
};
