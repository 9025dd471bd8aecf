#pragma once
#include <QWidget>

class QLabel;

// The spectra and engineering windows as the main window hosts them until their own windows are
// built: named, dockable clients that keep their visibility in their own profile sections.
class TDockClient : public QWidget {
    Q_OBJECT
public:
    TDockClient(const QString& name, const QString& caption, QWidget* parent = nullptr);
    virtual void RedrawAll() {}
};

class TSpectra : public TDockClient {
    Q_OBJECT
public:
    explicit TSpectra(QWidget* parent = nullptr) : TDockClient("Spectra", "Spectra Inspector", parent) {}
};

class TEngineering : public TDockClient {
    Q_OBJECT
public:
    explicit TEngineering(QWidget* parent = nullptr) : TDockClient("Engineering", "Engineering window", parent) {}
};
