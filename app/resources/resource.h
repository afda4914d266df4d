// The application's resource ids, as its resource script numbers them:
// dialog templates, icons, menus and their commands, cursors, and the
// controls the templates carry. The script is app/resources.
#pragma once

// Dialog templates
#define IDD_ORVANEAUDIOCENTER_DIALOG 102
#define IDD_DRIVER_PARAMS_IO 139
#define IDD_AUDIO_INPUT_NOTICE 140
#define IDD_USB_MONITOR 141
#define IDD_ASIO_CONFIG 147
#define IDD_STATUS_PANEL 150
#define IDD_INTELLI_TIP 151
#define IDD_INFO 5025
#define IDD_DSP_INFO 6030
#define IDD_MESSAGE 7450

// Icons
#define IDR_MAINFRAME 131

// Menus and their commands
#define IDR_TRAY_MENU 484
#define ID_TRAY_RESTORE 32887
#define IDM_ABOUTBOX 32771
#define ID_TRAY_EXIT 32888

// Cursors
#define IDC_PAGE_HAND 5049

// Controls
#define IDC_SAVE_TO_FILE 1007
#define IDC_READ_FROM_FILE 1008
#define IDC_RESTORE 1009
#define IDC_DSP_INFO_TEXT 5202

// The information box (IDD_INFO): value rows with their labels, the product
// line, the vendor's notice, the web link's place and its buttons.
#define IDC_INFO_CLOSE 1001
#define IDC_INFO_DRIVER 5046
#define IDC_INFO_DIRECTX 5047
#define IDC_INFO_CONTROLLER 5048
#define IDC_INFO_HOOK 5049
#define IDC_INFO_ASIO 5050
#define IDC_INFO_PRODUCT 5051
#define IDC_INFO_3D_ENGINE 5052
#define IDC_INFO_URL_PLACE 5061
#define IDC_INFO_WEB_LINK 5062
#define IDC_INFO_3D_ENGINE_LABEL 5143
#define IDC_INFO_DRIVER_LABEL 5147
#define IDC_INFO_CONTROLLER_LABEL 5148
#define IDC_INFO_DIRECTX_LABEL 5149
#define IDC_INFO_NOTICE 5150
#define IDC_INFO_URL_LABEL 5151
#define IDC_INFO_HOOK_LABEL 5152
#define IDC_INFO_ASIO_LABEL 5153
#define IDC_INFO_FRAME 5194
#define IDC_INFO_DSP_INFO 5201
