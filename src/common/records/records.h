#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>

namespace polvane {

// One external-influence counter inside a task (868 MHz run).
struct TTamper
{
    bool f_read = false;
    quint32 n = 0;       // count
    quint32 s_total = 0; // total seconds
    quint32 s_last = 0;  // seconds of the last event
    QDateTime date_time; // last event
};

// One task of the meter being served: what to ask or write, and what came
// back. The modem windows own the lists, the runs fill them, the answer
// handlers store into them and the recording turns them into rows.
struct TTask
{
    bool ready = false;
    bool error = false;
    int type_task = 0;
    quint8 group = 0;
    quint8 address = 0;
    quint8 address_mediator = 0;
    int index = 0; // relay level
    int n_aim = 0;
    int n_mediator = 0;
    QByteArray password;
    QString error_string;
    quint8 tariff = 0;      // register asked (low 3 bits) and bank (high bits)
    quint8 mask_tariff = 0; // tariffs still to ask
    std::array<double, 256> values{};
    int status = 0;
    int account_id = 0;
    int unit_id = 0;
    int possibility = 0;
    QString s_account;
    QString s_number;
    int c_day = 0;
    int c_hour = 0;
    QDateTime d_t;
    std::array<int, 4> ddm{};
    std::array<QDateTime, 3> last_ddm{};
    quint32 work = 0;
    int check_sum = 0;
    quint8 radio = 0;
    int power = 0;
    int pult = 0;
    int limit = 0;
    quint8 summer = 0;
    quint8 breaker_setting = 0;
    quint8 period_profile = 0;
    int mode_back = 0;
    int version = 0;
    int shift_time = 0;
    QString bias;
    std::array<TTamper, 3> tampers{};
    QDateTime calendar_time;
    QDateTime activation_time;
    int breaker_state = -1;
};

// One meter of the chosen point while its task list is built.
struct TElectro
{
    int number = 0;
    int possibility = 0;
    quint8 address = 0;
    quint8 group = 0;
    QByteArray password;
    QByteArray password_h;
    QString name_type; // the "Счетчик" text
    int unit_id = 0;
};

} // namespace polvane
