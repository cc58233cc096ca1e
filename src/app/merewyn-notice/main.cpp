// Shows a notice text after the client has ended (the client starts us detached, with the text as
// our only argument).
//
// Under test automation (MEREWYN_TEST_ANSWERS or MEREWYN_TEST_LOG) the box is still shown, and
// pressed from inside its own modal loop; the text is also written to stdout as one JSON line, so
// that a test that started the client can see which notice a person would have read.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "platform/automation.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  mw::TestAutomation automation = mw::TestAutomation::fromEnvironment();
  QMessageBox box;
  box.setWindowTitle(QStringLiteral("Corvane"));
  box.setIcon(QMessageBox::Information);
  box.setText(QString::fromLatin1(argv[1]));
  QPushButton* ok = box.addButton(QMessageBox::Ok);
  if (automation.active()) {
    std::printf("%s\n", mw::JsonLine().str("kind", "notice-shown").str("text", argv[1]).text().c_str());
    std::fflush(stdout);
    QTimer::singleShot(0, &box, [ok] { ok->click(); });
  }
  box.exec();
  return 0;
}
