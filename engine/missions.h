#pragma once
// The missions: the texts the window posts, and the table that gives each text its handler.

#include <string>

class rscom;

namespace missions {
inline const std::string kLpcConnect = "LPC_连接并读器件信息";
inline const std::string kLpcErase = "LPC_擦除器件";
inline const std::string kLpcDownload = "LPC_下载程序到器件";
inline const std::string kLpcTestRamHelper = "LPC_连接并测试RamIsp";
inline const std::string kStmReadInfo = "STM_读器件信息";
inline const std::string kStmErase = "STM_擦除器件";
inline const std::string kStmProgram = "STM_开始编程";
inline const std::string kStmGo = "STM_开始执行0x08000000";
inline const std::string kStmBurnIap = "STM_烧录IAP引导程序和应用程序";
inline const std::string kIapConnect = "连接IAP";
inline const std::string kIapDownload = "用IAP下载程序";

// One row of the mission table: a handler runs the whole job on the worker, reports its own lines
// and leaves the port to the worker, which closes it after every mission.
struct Mission {
  const std::string& text;
  void (*run)(rscom& engine);
};

// The handler of a mission text; nullptr for a text that is no mission.
void (*HandlerOf(const std::string& missionText))(rscom&);

// The handlers, each in its protocol's folder (engine/<protocol>/<protocol>_missions.cpp).
void RunLpcConnect(rscom& engine);
void RunLpcErase(rscom& engine);
void RunLpcDownload(rscom& engine);
void RunLpcTestRamHelper(rscom& engine);
void RunStmReadInfo(rscom& engine);
void RunStmErase(rscom& engine);
void RunStmProgram(rscom& engine);
void RunStmGo(rscom& engine);
void RunStmBurnIap(rscom& engine);
void RunIapConnect(rscom& engine);
void RunIapDownload(rscom& engine);

} // namespace missions
