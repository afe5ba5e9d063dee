#pragma once

#include <QCoroTask>
#include <QString>

// Information about the installed application package.
class PackageInfo {
public:
    virtual ~PackageInfo() = default;
    // The installed version string as the package states it (not validated).
    virtual QCoro::Task<QString> version() = 0;
};

// The version compiled into this build.
class BuildPackageInfo : public PackageInfo {
public:
    QCoro::Task<QString> version() override;
};
