#pragma once
#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QGridLayout>

// A framed group of radio items with one selected index. Selecting an item in code raises Click as
// the user's choice does, so that the controls that follow the group stay in step either way.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns = 1, QWidget* parent = nullptr)
        : QGroupBox(caption, parent)
    {
        auto* grid = new QGridLayout(this);
        const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
        for (int i = 0; i < items.size(); ++i) {
            auto* b = new QRadioButton(items[i], this);
            group_.addButton(b, i);
            grid->addWidget(b, i % rows, i / rows);
        }
        connect(&group_, &QButtonGroup::idClicked, this, [this](int) { emit Click(); });
    }

    int ItemIndex() const { return group_.checkedId(); }
    void SetItemIndex(int index)
    {
        if (index == ItemIndex()) return;
        if (QAbstractButton* b = group_.button(index)) {
            b->setChecked(true);
            emit Click();
        }
    }
    QString Item(int index) const { return group_.button(index) ? group_.button(index)->text() : QString(); }
    void SetItem(int index, const QString& text)
    {
        if (QAbstractButton* b = group_.button(index)) b->setText(text);
    }
    QAbstractButton* Button(int index) const { return group_.button(index); }

signals:
    void Click();

private:
    QButtonGroup group_;
};
