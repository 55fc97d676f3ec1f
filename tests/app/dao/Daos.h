/*
 * Builds ten request objects from one DaoEnvironment, so a test can reach any endpoint through a
 * single value and destroy them all together. Each is constructed from the same environment and
 * gets its store, transport and hooks from there.
 */
#pragma once

#include "src/app/dao/ConfigDao.h"
#include "src/app/dao/DollDao.h"
#include "src/app/dao/ItemDao.h"
#include "src/app/dao/LastRoundDao.h"
#include "src/app/dao/LimitDao.h"
#include "src/app/dao/OtherDao.h"
#include "src/app/dao/ReplayDao.h"
#include "src/app/dao/RoomFairDao.h"
#include "src/app/dao/ShopDao.h"
#include "src/app/dao/UserDao.h"

namespace pelora::test {

// One request object of each kind over the same environment.
struct Daos {
    explicit Daos(const DaoEnvironment& environment)
        : config(environment),
          user(environment),
          item(environment),
          doll(environment),
          other(environment),
          shop(environment),
          roomFair(environment),
          lastRound(environment),
          replay(environment),
          limit(environment) {}

    // Members are constructed in the order declared here, which the initialiser list above
    // follows.
    ConfigDao config;
    UserDao user;
    ItemDao item;
    DollDao doll;
    OtherDao other;
    ShopDao shop;
    RoomFairDao roomFair;
    LastRoundDao lastRound;
    ReplayDao replay;
    LimitDao limit;
};

}  // namespace pelora::test
