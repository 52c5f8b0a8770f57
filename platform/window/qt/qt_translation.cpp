#include "qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "platform/common/log.h"

// The compiled-in copy lives in this library's resources, which a static library must
// register by hand; outside any namespace, as the macro requires.
static void registerCompiledInTranslation() {
    Q_INIT_RESOURCE(qt_translations);
}

namespace dd::qt {

namespace {

const QString kTranslation = QStringLiteral("qtbase_zh_CN");

} // namespace

bool loadQtTranslation(QTranslator& translator, const QString& systemFolder) {
    if (translator.load(kTranslation, systemFolder)) {
        return true;
    }
    registerCompiledInTranslation();
    if (translator.load(kTranslation, QStringLiteral(":/translations"))) {
        return true;
    }
    logLine("Qt's Chinese translation cannot be loaded; Qt's own words stay in English");
    return false;
}

void installQtTranslation() {
    static QTranslator* translator = nullptr;
    if (translator != nullptr) {
        return;
    }
    // Lives as long as the application, which keeps a pointer to it.
    translator = new QTranslator(QCoreApplication::instance());
    if (loadQtTranslation(*translator, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    }
}

} // namespace dd::qt
