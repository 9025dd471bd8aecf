/*
 * Builds a placeholder dock client: a named, captioned widget whose only content is its caption as
 * a disabled, centred label.
 */
#include "DockClients.h"

#include <QLabel>
#include <QVBoxLayout>

TDockClient::TDockClient(const QString& name, const QString& caption, QWidget* parent) : QWidget(parent)
{
    setObjectName(name);
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(caption, this);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    layout->addWidget(label);
}
