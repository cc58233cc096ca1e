// Shows a notice text after the client has ended (the client starts us detached, with the text as
// our only argument).
#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  QMessageBox box;
  box.setWindowTitle(QStringLiteral("Corvane"));
  box.setIcon(QMessageBox::Information);
  box.setText(QString::fromLatin1(argv[1]));
  box.exec();
  return 0;
}
