# The outgoing queue's test follows an owner's notice on into the mailbox
# through the delivery of the incoming queue, which stands beside the
# outgoing code, not below it.
if(TARGET t_outgoing_outgoing_queue_test)
  target_link_libraries(t_outgoing_outgoing_queue_test PRIVATE rz_incoming)
endif()
