#include "src/app/app_environment.h"
#include "src/app/velquor_app.h"
#include "src/auth/auth_controller.h"
#include "src/auth/production_auth_repository.h"
#include "src/platform/file_system.h"
#include "src/platform/package_info.h"
#include "src/platform/secure_storage.h"
#include "src/platform/url_launcher.h"
#include "src/services/backend_client.h"
#include "src/services/service_origin.h"
#include "src/theme/app_theme.h"
#include "src/update/checking_screen.h"

#include "toolkit/app_context.h"

#include <QLayout>
#include <QNetworkAccessManager>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace {

// The long-lived objects of the process, released after every screen.
struct AppServices {
    SecureStorage *secureStorage() { return keychain.get(); }

    std::unique_ptr<KeychainSecureStorage> keychain;
    std::unique_ptr<DesktopUrlLauncher> urlLauncher;
    std::unique_ptr<LocalFileSystem> files;
    std::unique_ptr<BuildPackageInfo> packageInfo;
    std::unique_ptr<ProductionAuthRepository> repository;
    std::unique_ptr<AuthController> authController;
};

}  // namespace

// The engine's entry into the application library. Builds the long-lived
// objects in order, then the root view; nothing here talks to the network,
// the keychain or the host before the root view exists.
extern "C" Q_DECL_EXPORT int velquorAppMain(toolkit::AppContext *context) {
    if (!context || !context->messenger || !context->rootView) return 1;
    QLayout *layout = context->rootView->layout();
    if (!layout) {
        layout = new QVBoxLayout(context->rootView);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    // A service address the user gave that breaks the build's rule is
    // refused before any request: the first screen says why, and nothing
    // that could send a code or a token is built.
    const ServiceOriginChoice &origin = ServiceOrigin::current();
    if (!origin.accepted()) {
        auto *refused = new CheckingScreen(context->rootView);
        AppTheme::light().apply(refused);
        refused->setAutoFillBackground(true);
        refused->showProblem(origin.error + QStringLiteral(". ") + ServiceOrigin::remedy(origin),
                             ServiceOrigin::remedyCommand(origin));
        layout->addWidget(refused);
        return 0;
    }

    // One HTTP client for the whole process: the backend client's shared one.
    QNetworkAccessManager &network = BackendClient::sharedNetwork();
    toolkit::Clock &clock = BackendClient::defaultClock();
    const BackendClient client(BackendClient::defaultBaseUrl(), &clock, &network);

    auto services = std::make_shared<AppServices>();
    services->keychain = std::make_unique<KeychainSecureStorage>(clock);
    services->urlLauncher = std::make_unique<DesktopUrlLauncher>();
    services->files = std::make_unique<LocalFileSystem>();
    services->packageInfo = std::make_unique<BuildPackageInfo>();
    services->repository = std::make_unique<ProductionAuthRepository>(
        client, *services->keychain, *services->urlLauncher, *services->files);
    services->authController = std::make_unique<AuthController>(*services->repository);

    AppEnvironment environment;
    environment.messenger = context->messenger;
    environment.clock = &clock;
    environment.network = &network;
    environment.urlLauncher = services->urlLauncher.get();
    environment.secureStorage = services->secureStorage();
    environment.packageInfo = services->packageInfo.get();
    environment.apiBaseUrl = client.baseUrl();

    AuthController &authController = *services->authController;
    auto *root = new VelquorApp(authController, environment, context->rootView, {}, services);
    layout->addWidget(root);
    return 0;
}
