/* Resource and control ids of the main program; used by Qavo.rc and the C sources. */
#ifndef QAVO_SHELLRES_H
#define QAVO_SHELLRES_H

/* ---- controls of the main window ---- */
#define IDC_TOOLBAR        30
#define IDC_TASKTREE     1010
#define IDC_CONSOLE      1011

/* ---- resources of the main program ---- */
#define IDR_MAINMENU      102
#define IDB_TOOLBAR       107
#define IDR_ACCEL         111
#define IDD_FILEEXISTS    112
#define IDD_SETTINGS      114
#define IDD_PROXYPAGE     115
#define IDD_PLUGINSPAGE   106

/* ---- controls of the file-exists question (112) ---- */
#define IDC_FE_TEXT      1023
#define IDC_FE_REPLACE      3   /* "Заменить" */
#define IDC_FE_RENAME       1   /* "Переименовать": the default button */

/* ---- controls of the settings dialog (114) and its pages (115, 106) ---- */
#define IDC_SETTABS      1025
#define IDC_MODESYSTEM   1028   /* "Настройки системы" */
#define IDC_MODEDIRECT   1029   /* "Прямое соединение" */
#define IDC_MODEMANUAL   1030   /* "Задать..." */
#define IDC_PROXYHTTP    1033   /* each address control is followed by its port edit */
#define IDC_PROXYFTP     1035
#define IDC_PROXYSOCKS   1037
#define IDC_RESCAN       1026
#define IDC_PLUGINLIBS   1027
#define IDC_PLUGINHOSTS  1028
/* Strings of shell/Qavo.rc: 1-6 column titles, 30-31 settings tabs, 100-109 status texts
 * (100 "Остановлена" is also what task insertion loads), 130-134 size units. The linker
 * keeps string tables in blocks of 16 ids (id / 16), so other resource scripts of Qavo.exe
 * stay out of the ids 0-31, 96-111 and 128-143. */
#define IDS_STOPPED       100

/* ---- commands (WM_COMMAND low word) ---- */
#define IDM_MAXLOADSBTN 40000   /* toolbar: the "Одновременоо закачек" drop-down */
#define IDM_EXIT        40003
#define IDM_ADDTASK     40005
#define IDM_START       40006
#define IDM_STOP        40007
#define IDM_DELETE      40008
#define IDM_COPYURL     40009
#define IDM_SETTINGS    40010
#define IDM_HELP        40011
#define IDM_ABOUT       40012
#define IDM_MAXLOADS0   40016   /* + MaxLoads (1..10): 40017 .. 40026 */

#define IDS_COLUMN0        1       /* column titles 1..6 */
#define IDS_LOADING      101
#define IDS_DONE         102
#define IDS_ERROR        103
#define IDS_SETUP        104
#define IDS_M_LOADING    105
#define IDS_M_ERROR      106
#define IDS_WAITING      107
#define IDS_PERCENT      108
#define IDS_M_STOPPED    109
#define IDS_UNIT0        130       /* + level 1..4: size units */
#define IDS_TAB_PROXY     30       /* "Прокси" */
#define IDS_TAB_PLUGINS   31       /* "Плагины" */
#define IDS_RESTARTNEEDED 503      /* in the host's table: "Теперь нужно перезапустить..." */

#endif /* QAVO_SHELLRES_H */
