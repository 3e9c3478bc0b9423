/*
 * Gives one combo box class its own accessibility interface. Registration stores the class name
 * and installs a factory; when Qt asks for an interface, the factory answers for that name alone,
 * with an object that adds the value, the list and a menu action to what the widget base class
 * offers.
 */
#include "selectorAccessible.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>

namespace {

class SelectorAccessible : public QAccessibleWidget {
public:
    explicit SelectorAccessible(QComboBox *ASelector) : QAccessibleWidget(ASelector, QAccessible::ComboBox) {}

    QString text(QAccessible::Text AText) const override {
        if (AText == QAccessible::Value)
            return selector()->currentText();
        return QAccessibleWidget::text(AText);
    }
    // The open list, as the combo box offers it.
    int childCount() const override { return 1; }
    QAccessibleInterface *child(int AIndex) const override {
        return AIndex == 0 ? QAccessible::queryAccessibleInterface(selector()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *AChild) const override {
        // Must mirror child: the view is index 0, and everything else is no child.
        return AChild && AChild->object() == selector()->view() ? 0 : -1;
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &AAction) override {
        // One action works both ways: it closes the list when it is open.
        if (AAction == showMenuAction())
            selector()->view()->isVisible() ? selector()->hidePopup() : selector()->showPopup();
        else
            QAccessibleWidget::doAction(AAction);
    }

private:
    QComboBox *selector() const { return static_cast<QComboBox *>(widget()); }
};

// Compared by the factory, and also the mark that registration is done: a later call is ignored,
// even with another class name.
QString registeredClass;

QAccessibleInterface *selectorFactory(const QString &AClassName, QObject *AObject) {
    // Null leaves the object to other factories and to Qt's own interfaces. Qt also asks with the
    // names of base classes, so subclasses of the registered class are served too.
    if (AClassName != registeredClass)
        return nullptr;
    auto *selector = qobject_cast<QComboBox *>(AObject);
    return selector ? new SelectorAccessible(selector) : nullptr;
}

} // namespace

void RegisterSelectorAccessible(const char *AClassName) {
    if (!registeredClass.isEmpty())
        return;
    // Set before the factory is installed, since the factory matches against it.
    registeredClass = QString::fromLatin1(AClassName);
    QAccessible::installFactory(selectorFactory);
}
