/* Resource ids of the comic plug-in: the panel, the options container and the strings. */
#ifndef PAGRIM_RESOURCE_H
#define PAGRIM_RESOURCE_H

/* Dialog resources and controls are numbered separately, so sharing 101 with IDC_PGLOADS is no
   clash. */
#define IDD_PAGRIM_OPTIONS   101

/* Control ids need to be unique within the panel, where IDOK and IDCANCEL (1 and 2) also serve as
   buttons. */
#define IDC_PGNAME           100
#define IDC_PGLOADS          101
#define IDC_PGTREE           111
#define IDC_PGRESULT        1000
#define IDC_PGRENUMBER      1002
#define IDC_PGFORWARD       1003
#define IDC_PGTITLES        1004
#define IDC_PGTABS          1005
#define IDC_PGLOADSLABEL    1007

/* String ids are a separate set too: 100 is both IDS_PGCHAPTER and IDC_PGNAME. */
#define IDS_PGCOLCHAPTERS      1
#define IDS_PGCOLTITLE         2
#define IDS_PGCOLPAGES         3
#define IDS_PGLOADED           4
#define IDS_PGERROR            5
#define IDS_PGLOAD            10
#define IDS_PGPROMPT          20
#define IDS_PGLOADFAILED      21
#define IDS_PGPARSEFAILED     22
#define IDS_PGPROGRESS        23
#define IDS_PGDONE            24
#define IDS_PGCHAPTER        100
#define IDS_PGTABCOMIC       200
#define IDS_PGTABOPTIONS     201

#endif
