! Tests of the module `kestrel`: its version against the library's, the raw
! exports called directly (with a context the callbacks receive and a work
! array of the module's lengths), and the C interface from Fortran:
! loading by folder, landing, refusal and abort codes from Fortran
! callbacks, messages as Fortran text, statistics in the bind(c) type, the
! recorded steps and the whole-run solution. Usage: kestrel_fortran_tests LIB_DIR
module test_support
  use, intrinsic :: iso_c_binding
  use kestrel
  implicit none
  integer :: failures = 0
  integer(c_int64_t) :: f_calls = 0
  integer(c_intptr_t) :: context_seen = 0

  ! What the C-interface callbacks do: refuse y < 0, abort from t_abort on.
  type, bind(c) :: behaviour
    real(c_double) :: t_abort = huge(1.0_c_double)
  end type behaviour

contains

  subroutine expect(condition, what)
    logical, intent(in) :: condition
    character(len=*), intent(in) :: what
    if (.not. condition) then
      failures = failures + 1
      write (*, '(a, a)') 'FAILED: ', what
    end if
  end subroutine expect

  ! y' = -y for the raw exports.
  subroutine decay(context, n, t, y, dydt) bind(c)
    integer(c_intptr_t), value :: context
    integer(c_int32_t), intent(in) :: n
    real(c_double), intent(in) :: t
    real(c_double), intent(in) :: y(n)
    real(c_double), intent(out) :: dydt(n)
    context_seen = context
    dydt = -y
  end subroutine decay
  subroutine decay_autonomous(context, n, y, dydt) bind(c)
    integer(c_intptr_t), value :: context
    integer(c_int32_t), intent(in) :: n
    real(c_double), intent(in) :: y(n)
    real(c_double), intent(out) :: dydt(n)
    context_seen = context
    dydt = -y
  end subroutine decay_autonomous
  subroutine decay_jacobian_autonomous(context, n, y, jac) bind(c)
    integer(c_intptr_t), value :: context
    integer(c_int32_t), intent(in) :: n
    real(c_double), intent(in) :: y(n)
    real(c_double), intent(out) :: jac(n, n)
    jac = -1
  end subroutine decay_jacobian_autonomous

  ! Prothero-Robinson, y' = -1e4 (y - cos t) - sin t, for SROSN.
  subroutine pr_rhs(context, n, t, y, dydt) bind(c)
    integer(c_intptr_t), value :: context
    integer(c_int32_t), intent(in) :: n
    real(c_double), intent(in) :: t
    real(c_double), intent(in) :: y(n)
    real(c_double), intent(out) :: dydt(n)
    dydt(1) = -1.0e4_c_double * (y(1) - cos(t)) - sin(t)
  end subroutine pr_rhs
  subroutine pr_jacobian(context, n, t, y, jac) bind(c)
    integer(c_intptr_t), value :: context
    integer(c_int32_t), intent(in) :: n
    real(c_double), intent(in) :: t
    real(c_double), intent(in) :: y(n)
    real(c_double), intent(out) :: jac(n, n)
    jac = -1.0e4_c_double
  end subroutine pr_jacobian
  subroutine pr_time_derivative(context, n, t, y, ft) bind(c)
    integer(c_intptr_t), value :: context
    integer(c_int32_t), intent(in) :: n
    real(c_double), intent(in) :: t
    real(c_double), intent(in) :: y(n)
    real(c_double), intent(out) :: ft(n)
    ft(1) = -1.0e4_c_double * sin(t) - cos(t)
  end subroutine pr_time_derivative

  ! y' = -y through the C interface, refusing y < 0 and aborting on request.
  integer(c_int) function rhs(n, t, y, dydt, user_data) bind(c)
    integer(c_int), value :: n
    real(c_double), value :: t
    real(c_double), intent(in) :: y(n)
    real(c_double), intent(out) :: dydt(n)
    type(c_ptr), value :: user_data
    type(behaviour), pointer :: b
    call c_f_pointer(user_data, b)
    f_calls = f_calls + 1
    if (t >= b%t_abort) then
      rhs = KESTREL_CALLBACK_ABORT
    else if (any(y < 0)) then
      rhs = KESTREL_CALLBACK_REFUSE
    else
      dydt = -y
      rhs = KESTREL_CALLBACK_OK
    end if
  end function rhs

end module test_support

program test_kestrel
  use, intrinsic :: iso_c_binding
  use kestrel
  use test_support
  implicit none
  character(len=4096) :: lib_dir
  character(len=32) :: version
  type(c_ptr) :: solvers, loaded, it
  type(behaviour), target :: b
  type(kestrel_statistics) :: stats
  real(c_double), allocatable :: work(:)
  real(c_double) :: y(1), t, h, t0, t1, y_mid(1), first, last
  real(c_double), parameter :: hmin = 1.0e-12_c_double, hmax = 1.0_c_double
  integer(c_int32_t) :: status
  integer(c_int) :: reason, code
  integer(c_size_t) :: event, recorded
  real(c_double), allocatable :: t_steps(:), y_steps(:, :)
  integer :: steps

  call get_command_argument(1, lib_dir)

  ! Version.
  call expect(kestrel_version() == KESTREL_VERSION_NUMBER, 'kestrel_version')
  call expect(kestrel_host_abi_version() == KESTREL_HOST_ABI, 'kestrel_host_abi_version')
  write (version, '(i0, ".", i0, ".", i0)') KESTREL_VERSION_MAJOR, KESTREL_VERSION_MINOR, &
    KESTREL_VERSION_PATCH
  call expect(kestrel_string(kestrel_version_string()) == trim(version), 'kestrel_version_string')
  call expect(kestrel_string(kestrel_method_name(KESTREL_METHOD_SROSA)) == 'SROSA', 'method name')

  ! The raw exports, each to t >= 1 from y = 1, with context 42.
  allocate(work(kestrel_srosa_work_length(1_c_int32_t)))
  y = 1; t = 0; h = 0.01_c_double
  do steps = 1, 1000
    call SROSA(42_c_intptr_t, c_funloc(decay_autonomous), c_funloc(decay_jacobian_autonomous), &
               1_c_int32_t, hmin, hmax, 1.0e-9_c_double, 1.0_c_double, y, t, h, work, status)
    if (status /= KESTREL_STATUS_OK .or. t >= 1) exit
  end do
  call expect(status == KESTREL_STATUS_OK .and. t >= 1, 'SROSA steps')
  call expect(abs(y(1) - exp(-t)) < 1.0e-8_c_double, 'SROSA solution')
  call expect(context_seen == 42, 'SROSA context')

  deallocate(work)
  allocate(work(kestrel_sengl_work_length(1_c_int32_t)))
  y = 1; t = 0; h = 0.01_c_double; context_seen = 0
  do steps = 1, 1000
    call SENGL(7_c_intptr_t, c_funloc(decay), 1_c_int32_t, hmin, hmax, 1.0e-9_c_double, &
               1.0_c_double, y, t, h, work, status)
    if (status /= KESTREL_STATUS_OK .or. t >= 1) exit
  end do
  call expect(status == KESTREL_STATUS_OK .and. t >= 1, 'SENGL steps')
  call expect(abs(y(1) - exp(-t)) < 1.0e-8_c_double, 'SENGL solution')
  call expect(context_seen == 7, 'SENGL context')

  deallocate(work)
  allocate(work(kestrel_srosn_work_length(1_c_int32_t)))
  y = 1; t = 0; h = 1.0e-3_c_double
  do steps = 1, 100000
    call SROSN(0_c_intptr_t, c_funloc(pr_rhs), c_funloc(pr_jacobian), &
               c_funloc(pr_time_derivative), 1_c_int32_t, hmin, hmax, 1.0e-7_c_double, &
               1.0_c_double, y, t, h, work, status)
    if (status /= KESTREL_STATUS_OK .or. t >= 1) exit
  end do
  call expect(status == KESTREL_STATUS_OK .and. t >= 1, 'SROSN steps')
  call expect(abs(y(1) - cos(t)) < 1.0e-6_c_double, 'SROSN solution of a stiff problem')
  call expect(size(work) == 12, 'SROSN work length 6n^2 + 6n')
  deallocate(work)

  ! The C interface: loading by folder, and a folder that is not there.
  code = kestrel_solvers_load(loaded, kestrel_c_string(lib_dir))
  call expect(code == KESTREL_OK, 'kestrel_solvers_load: ' // kestrel_string(kestrel_last_error()))
  call kestrel_solvers_free(loaded)
  code = kestrel_solvers_load(loaded, kestrel_c_string('/no/such/folder'))
  call expect(code == KESTREL_ERROR_LOAD, 'a missing folder gives KESTREL_ERROR_LOAD')
  call expect(index(kestrel_string(kestrel_last_error()), '/no/such/folder/libkestrel_stiff.so') &
              > 0, 'the message names the file: ' // kestrel_string(kestrel_last_error()))
  call expect(.not. c_associated(loaded), 'no solvers after a failure')

  ! Landing, refusals (SENGL's stages reach y < 0 from h = 4) and statistics.
  call expect(kestrel_solvers_from_exports(solvers, c_funloc(SROSN), c_funloc(SROSA), &
                                           c_funloc(SENGL)) == KESTREL_OK, 'from exports')
  y = 1
  call expect(kestrel_integrator_new(it, solvers, KESTREL_METHOD_SENGL, 1, c_funloc(rhs), &
                                     c_null_funptr, c_null_funptr, c_loc(b), 0.0_c_double, y) &
              == KESTREL_OK, 'kestrel_integrator_new')
  call expect(kestrel_set_initial_step(it, 4.0_c_double) == KESTREL_OK, 'initial step')
  call expect(kestrel_set_tolerances(it, 1.0e-10_c_double, 1.0e-10_c_double) == KESTREL_OK, &
              'tolerances')
  call expect(kestrel_keep_solution(it, 1) == KESTREL_OK, 'keep the solution')
  call expect(kestrel_record_steps(it, 1) == KESTREL_OK, 'record the steps')
  call expect(kestrel_advance_to(it, 3.0_c_double) == KESTREL_OK, 'advance to 3')
  call expect(kestrel_get_state(it, t, y, h) == KESTREL_OK, 'state')
  call expect(t == 3, 'lands on t = 3 exactly')
  call expect(abs(y(1) - exp(-3.0_c_double)) < 1.0e-8_c_double, 'y(3)')
  call expect(kestrel_get_statistics(it, stats, c_sizeof(stats)) == KESTREL_OK, 'statistics')
  call expect(stats%refused_points > 0, 'refused points counted')
  call expect(stats%rhs_evaluations == f_calls, 'every f call counted')
  call expect(kestrel_get_statistics(it, stats, c_sizeof(stats) + 8) == KESTREL_ERROR_ARGUMENT, &
              'a statistics size beyond the C struct')

  ! The recorded steps: one per accepted step, the last at t = 3 with the state there.
  call expect(kestrel_recorded_step_count(it, recorded) == KESTREL_OK, 'recorded step count')
  call expect(int(recorded, c_int64_t) == stats%accepted_steps, 'one record per accepted step')
  allocate (t_steps(recorded), y_steps(1, recorded))
  call expect(kestrel_recorded_steps(it, t_steps, y_steps, recorded - 1) == KESTREL_ERROR_ARGUMENT, &
              'a capacity below the count')
  call expect(kestrel_recorded_steps(it, t_steps, y_steps, recorded) == KESTREL_OK, 'recorded steps')
  call expect(t_steps(recorded) == 3 .and. y_steps(1, recorded) == y(1), 'the last record is the state')
  call expect(all(t_steps(2:) > t_steps(:recorded - 1)), 'the records in the order of the steps')
  deallocate (t_steps, y_steps)

  ! The kept solution and the last step's dense output agree exactly.
  call expect(kestrel_solution_interval(it, first, last) == KESTREL_OK, 'solution interval')
  call expect(first == 0 .and. last == 3, 'the solution covers [0, 3]')
  call expect(kestrel_step_interval(it, t0, t1) == KESTREL_OK, 'step interval')
  call expect(kestrel_dense(it, 0.5_c_double * (t0 + t1), y_mid) == KESTREL_OK, 'dense')
  call expect(kestrel_solution(it, 0.5_c_double * (t0 + t1), y) == KESTREL_OK, 'solution')
  call expect(y(1) == y_mid(1), 'solution and dense output agree')
  call expect(kestrel_solution(it, 4.0_c_double, y) == KESTREL_ERROR_RANGE, 'beyond the solution')

  ! An abort from the Fortran callback ends the run with its message.
  b%t_abort = 3.5_c_double
  call expect(kestrel_advance_to(it, 5.0_c_double) == KESTREL_ERROR_STOPPED, 'abort stops the run')
  call expect(kestrel_get_stop(it, reason, event) == KESTREL_OK, 'stop')
  call expect(reason == KESTREL_STOP_ABORTED, 'reason aborted')
  call expect(index(kestrel_string(kestrel_stop_message(it)), 'f returned -1') > 0, &
              'abort message: ' // kestrel_string(kestrel_stop_message(it)))
  call expect(kestrel_string(kestrel_stop_message(it)) == kestrel_string(kestrel_last_error()), &
              'the stop message is the last error')
  call expect(kestrel_get_state(it, t, y, h) == KESTREL_OK .and. t >= 3 .and. t < 3.5, &
              'the state before the abort')

  call kestrel_integrator_free(it)
  call kestrel_solvers_free(solvers)
  if (failures > 0) then
    write (*, '(i0, a)') failures, ' check(s) failed'
    error stop 1
  end if
  write (*, '(a)') 'all Fortran module checks passed'
end program test_kestrel
