/*
 * Builds the fixed list of 3ds Max releases the installer scans. Each entry comes from one of two
 * helpers that form the key SOFTWARE\Autodesk\<product>\<version>. languageKeys fills englishKey
 * and chineseKey with two different subkeys, while singleKey puts the same key in both. Callers
 * that try englishKey and then chineseKey therefore work the same for either kind of entry.
 */
#include "installer/maxversion.h"

namespace {

MaxVersion languageKeys(const char *name, int year, const char *version, const char *product)
{
    const QString base
        = QStringLiteral("SOFTWARE\\Autodesk\\%1\\%2").arg(QLatin1String(product), QLatin1String(version));
    // Example: languageKeys("Max 2012", 2012, "14.0", "3dsMax") gives
    // SOFTWARE\Autodesk\3dsMax\14.0\MAX-1:409 and SOFTWARE\Autodesk\3dsMax\14.0\MAX-1:804.
    return {QString::fromUtf8(name), year, QLatin1String(version), base + QStringLiteral("\\MAX-1:409"),
        base + QStringLiteral("\\MAX-1:804")};
}

MaxVersion singleKey(const char *name, int year, const char *version, const char *product)
{
    const QString key
        = QStringLiteral("SOFTWARE\\Autodesk\\%1\\%2").arg(QLatin1String(product), QLatin1String(version));
    return {QString::fromUtf8(name), year, QLatin1String(version), key, key};
}

} // namespace

const QVector<MaxVersion> &MaxVersion::table()
{
    // The vector is built on the first call and shared by reference afterwards. Its order is the
    // order in which found installations are appended, so a 2009 install is listed after the
    // Design releases.
    static const QVector<MaxVersion> versions {
        languageKeys("Max 2010", 2010, "12.0", "3dsMax"),
        languageKeys("Max 2011", 2011, "13.0", "3dsMax"),
        languageKeys("Max 2012", 2012, "14.0", "3dsMax"),
        languageKeys("Max 2013", 2013, "15.0", "3dsMax"),
        singleKey("Max 2014", 2014, "16.0", "3dsMax"),
        singleKey("Max 2015", 2015, "17.0", "3dsMax"),
        singleKey("Max 2016", 2016, "18.0", "3dsMax"),
        singleKey("Max 2017", 2017, "19.0", "3dsMax"),
        singleKey("Max 2018", 2018, "20.0", "3dsMax"),
        languageKeys("Max 2010 Design", 2010, "12.0", "3dsMaxDesign"),
        languageKeys("Max 2011 Design", 2011, "13.0", "3dsMaxDesign"),
        languageKeys("Max 2012 Design", 2012, "14.0", "3dsMaxDesign"),
        languageKeys("Max 2013 Design", 2013, "15.0", "3dsMaxDesign"),
        singleKey("Max 2014 Design", 2014, "16.0", "3dsMaxDesign"),
        singleKey("Max 2015 Design", 2015, "17.0", "3dsMaxDesign"),
        languageKeys("Max 2009", 2009, "11.0", "3dsMax"),
    };
    return versions;
}
