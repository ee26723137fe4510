#pragma once

#include "client/core/ctask.h"

class QWidget;
class SubmissionPipeline;
class TaskBoard;
class TaskDetail;
class TaskList;

// Attaches sharing and the HTTP upload's retry question to a session
// window: the share buttons of the task list and of the detail header open
// the share selection and then the share card over the window, and a failed
// storage upload asks whether to try again through the HTTP upload server.
// GUI thread; the connections end with the widgets they join.
namespace ShareWiring {

// The window's ShowShareWx: the task with its jobs from the session's board,
// the selection ("微信分享-<task name>"), and the card when the selection was
// accepted.
void ShowShareWx(QWidget *window, TaskBoard *board, CTask task);
void attachTaskList(TaskList *list, TaskBoard *board, QWidget *window);
void attachDetail(TaskDetail *detail, TaskBoard *board, QWidget *window);
// The question "<error><br>是否重试？" (Yes/No, Yes the default) over the
// window; a closed window answers no.
void attachRetryQuestion(SubmissionPipeline *pipeline, QWidget *window);

} // namespace ShareWiring
