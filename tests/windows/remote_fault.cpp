// remote_fault NAME: makes the one running process whose program is NAME (quilview.exe)
// fault as a crash of its own code would: a thread started in it at an address where
// nothing is mapped meets an access violation there, which no handler of that thread
// takes, so that the process's last-chance exception filter runs. Prints the process id
// and ends with 0 once the thread is started; 1 when no process or more than one has the
// name, or the thread cannot be started. Built for the width of the program it is aimed
// at (a thread cannot be started across widths).
#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: remote_fault PROGRAM.exe\n");
    return 1;
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "remote_fault: no process list (%lu)\n", GetLastError());
    return 1;
  }
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  DWORD found = 0, matches = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (_stricmp(entry.szExeFile, argv[1]) == 0 && entry.th32ProcessID != GetCurrentProcessId()) {
      found = entry.th32ProcessID;
      matches++;
    }
  }
  CloseHandle(snapshot);
  if (matches != 1) {
    fprintf(stderr, "remote_fault: %lu processes named %s\n", matches, argv[1]);
    return 1;
  }
  HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                   PROCESS_VM_READ | PROCESS_VM_WRITE,
                               FALSE, found);
  if (process == nullptr) {
    fprintf(stderr, "remote_fault: cannot open process %lu (%lu)\n", found, GetLastError());
    return 1;
  }
  // The first page of the address space is never mapped.
  HANDLE thread = CreateRemoteThread(process, nullptr, 0, (LPTHREAD_START_ROUTINE)(ULONG_PTR)0x10, nullptr, 0, nullptr);
  if (thread == nullptr) {
    fprintf(stderr, "remote_fault: no thread in process %lu (%lu)\n", found, GetLastError());
    CloseHandle(process);
    return 1;
  }
  printf("%lu\n", found);
  CloseHandle(thread);
  CloseHandle(process);
  return 0;
}
