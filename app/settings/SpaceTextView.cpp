#include "app/settings/SpaceTextView.h"

namespace vorlan::settings {

SpaceTextView::SpaceTextView(QWidget *parent) : QLabel(parent) {
    setWordWrap(true);
}

void SpaceTextView::setSpaceBetweenLines(double points) {
    spaceBetweenLines_ = points;
    plain_ = plainText();
    // The text is shown as given: escaped, never read as markup.
    setTextFormat(Qt::RichText);
    styled_ = QStringLiteral("<p style=\"margin:0; line-height:%1px\">%2</p>")
                  .arg(points)
                  .arg(plain_.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br/>")));
    setText(styled_);
}

} // namespace vorlan::settings
