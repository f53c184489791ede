// The server's argument parser: include this one header.
#pragma once

#include "arg.h"
#include "arg_exception.h"
#include "cmd_line.h"
#include "cmd_line_interface.h"
#include "multi_arg.h"
#include "std_output.h"
#include "switch_arg.h"
#include "value_arg.h"
