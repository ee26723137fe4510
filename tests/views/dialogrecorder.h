#pragma once

// Records every modal dialog the code under test opens (MessageDialog and
// FloatDialog through ModalSeam): its title, text, the answer buttons it
// offers and the notice look, and answers it with the next planned button
// (or closes it when nothing is planned). A step can run first, to deliver
// events while the dialog is "open" as a nested event loop would.

#include "tests/shell/modalanswer.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include <functional>

struct SeenDialog
{
    QString kind; // "MessageDialog" or "FloatDialog"
    QString title;
    QString text;
    QStringList buttons; // object names of the answer buttons, in creation order
    bool hasIcon = false;
    bool hasCheckBox = false;
    int errcode = 0; // FloatDialog look
};

struct PlannedAnswer
{
    QByteArray button;         // empty: close the dialog with result 0
    bool tickCheckBox = false; // tick "保存效果图" first
    std::function<void()> whileOpen;
};

class DialogRecorder
{
public:
    DialogRecorder()
        : m_answer([this](QDialog *d) { return handle(d); })
    {
    }

    void plan(const QByteArray &button, bool tick = false, std::function<void()> whileOpen = {})
    {
        m_plans.append(PlannedAnswer{button, tick, std::move(whileOpen)});
    }

    QList<SeenDialog> seen() const { return m_seen; }
    int count() const { return m_seen.size(); }
    SeenDialog last() const { return m_seen.isEmpty() ? SeenDialog() : m_seen.last(); }
    void clear() { m_seen.clear(); }

private:
    int handle(QDialog *d)
    {
        SeenDialog s;
        s.kind = d->objectName();
        s.title = d->windowTitle();
        if (auto *text = d->findChild<QLabel *>(QStringLiteral("lbltxt")))
            s.text = text->text();
        if (auto *text = d->findChild<QLabel *>(QStringLiteral("lbltext")))
            s.text = text->text();
        if (auto *icon = d->findChild<QLabel *>(QStringLiteral("lblico"))) {
            s.hasIcon = !icon->isHidden();
            s.errcode = icon->property("errcode").toInt();
        }
        if (auto *check = d->findChild<QWidget *>(QStringLiteral("checkBox")))
            s.hasCheckBox = !check->isHidden();
        for (QPushButton *b : d->findChildren<QPushButton *>()) {
            if (b->objectName() != QLatin1String("btnclose"))
                s.buttons << b->objectName();
        }
        m_seen.append(s);

        PlannedAnswer plan = m_plans.isEmpty() ? PlannedAnswer() : m_plans.takeFirst();
        if (plan.whileOpen)
            plan.whileOpen();
        if (plan.tickCheckBox) {
            if (auto *check = d->findChild<QAbstractButton *>(QStringLiteral("checkBox")))
                check->click();
        }
        if (plan.button.isEmpty())
            return 0;
        return ModalAnswer::click(d, plan.button.constData());
    }

    QList<SeenDialog> m_seen;
    QList<PlannedAnswer> m_plans;
    ScopedModalAnswer m_answer;
};
