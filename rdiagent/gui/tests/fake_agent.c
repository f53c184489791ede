/* The least an agent is, for hosts' controls: loads, answers, unloads. */
int WinRDI_Valid_RDI_DLL(void) { return 1; }
