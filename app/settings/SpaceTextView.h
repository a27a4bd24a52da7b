#pragma once
// A text label whose line spacing is a property: setting spaceBetweenLines
// gives every line that height. Until it is set, the label keeps the
// toolkit's own spacing.
#include <QLabel>

namespace vorlan::settings {

class SpaceTextView : public QLabel {
    Q_OBJECT
    Q_PROPERTY(double spaceBetweenLines READ spaceBetweenLines WRITE setSpaceBetweenLines)
public:
    explicit SpaceTextView(QWidget *parent = nullptr);
    double spaceBetweenLines() const { return spaceBetweenLines_; }
    void setSpaceBetweenLines(double points);
    // The text without its styling.
    QString plainText() const { return text() == styled_ ? plain_ : text(); }

private:
    double spaceBetweenLines_ = 15.0;
    QString plain_, styled_; // the text as given, and as shown with the spacing
};

} // namespace vorlan::settings
