#pragma once
#include <QDialog>

class ProjectRCVersion;
class QLabel;
class QPushButton;

// Product name, version, legal notice and comments from the program's version record.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    // Filled once from the program's version record (or from `version` when given).
    explicit TAboutBox(QWidget* parent = nullptr, const ProjectRCVersion* version = nullptr);

    void FormCreate(const ProjectRCVersion& version);

    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* Copyright = nullptr;
    QLabel* Comments = nullptr;
    QPushButton* OKBtn = nullptr;
};

// Created at start-up, lives until the program ends.
extern TAboutBox* AboutBox;
