#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The account panel, the first entry of the account menu: round avatar,
// nickname (display width 10), the daily sign-in button, balance, points and
// coupons, and the recharge button. Owned by the account menu of the main
// window, which routes its signals. GUI thread.
class Userinfo : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Userinfo)

public:
    static constexpr int NameWidth = 10;

    explicit Userinfo(QWidget *parent = nullptr);

    void setAvatar(const QString &path);
    void setAvatar(const QImage &picture);
    // balance in hundredths of a yuan, as the service keeps it.
    void setInfo(const QString &nickname, double balance, int coupons, int points);
    // Checked and disabled when signed, unchecked and enabled otherwise.
    void setSigned(bool isSigned);
    // Disables the sign-in button while its request runs, so a second click
    // cannot start another one from inside the request's event loop.
    void setSignBusy(bool busy);

    // "394.04" for 39404.
    static QString balanceText(double balance);

signals:
    void OnSignClick();
    void OnPhotoClick();
    void OnRechargeClick();
    void OnMoneyClick();
    void OnCouponClick();
    void OnJpointsClick();

public slots:
    void loadStyle();

private:
    QPushButton *button(const char *name, const QRect &geometry, const QString &text = QString());
    QLabel *caption(const char *name, const QRect &geometry, const QString &text);

    QPushButton *m_photo;
    QPushButton *m_name;
    QPushButton *m_sign;
    QPushButton *m_money;
    QPushButton *m_points;
    QPushButton *m_coupons;
    bool m_signed = false;
};
