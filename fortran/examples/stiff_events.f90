! A stiff problem through the module `kestrel`: two Prothero-Robinson
! components with their own stiffness,
!
!   y1' = -1e4 (y1 - cos t) - sin t,    y2' = -1e2 (y2 - sin t) + cos t,
!
! whose solution from y(0) = (1, 0) is y = (cos t, sin t). SROSN with the
! analytic Jacobian and df/dt, a tolerance per component, the state at
! output times from the dense output, an event recorded where y1 falls
! through 0 and a terminal one where y2 falls through -1/2 (t = 7 pi / 6).
! The program checks its results against the exact solution.
module stiff_events_problem
  use, intrinsic :: iso_c_binding
  use kestrel
  implicit none

  ! The stiffness of each component, handed to the callbacks as user data.
  type, bind(c) :: rates
    real(c_double) :: l1, l2
  end type rates

contains

  integer(c_int) function rhs(n, t, y, dydt, user_data) bind(c)
    integer(c_int), value :: n
    real(c_double), value :: t
    real(c_double), intent(in) :: y(n)
    real(c_double), intent(out) :: dydt(n)
    type(c_ptr), value :: user_data
    type(rates), pointer :: k
    call c_f_pointer(user_data, k)
    dydt(1) = k%l1 * (y(1) - cos(t)) - sin(t)
    dydt(2) = k%l2 * (y(2) - sin(t)) + cos(t)
    rhs = KESTREL_CALLBACK_OK
  end function rhs

  integer(c_int) function jacobian(n, t, y, jac, user_data) bind(c)
    integer(c_int), value :: n
    real(c_double), value :: t
    real(c_double), intent(in) :: y(n)
    real(c_double), intent(out) :: jac(n, n)
    type(c_ptr), value :: user_data
    type(rates), pointer :: k
    call c_f_pointer(user_data, k)
    jac = 0
    jac(1, 1) = k%l1
    jac(2, 2) = k%l2
    jacobian = KESTREL_CALLBACK_OK
  end function jacobian

  integer(c_int) function time_derivative(n, t, y, ft, user_data) bind(c)
    integer(c_int), value :: n
    real(c_double), value :: t
    real(c_double), intent(in) :: y(n)
    real(c_double), intent(out) :: ft(n)
    type(c_ptr), value :: user_data
    type(rates), pointer :: k
    call c_f_pointer(user_data, k)
    ft(1) = -k%l1 * (-sin(t)) - cos(t)
    ft(2) = -k%l2 * cos(t) - sin(t)
    time_derivative = KESTREL_CALLBACK_OK
  end function time_derivative

  integer(c_int) function y1_zero(n, t, y, value, user_data) bind(c)
    integer(c_int), value :: n
    real(c_double), value :: t
    real(c_double), intent(in) :: y(n)
    real(c_double), intent(out) :: value
    type(c_ptr), value :: user_data
    value = y(1)
    y1_zero = KESTREL_CALLBACK_OK
  end function y1_zero

  integer(c_int) function y2_minus_half(n, t, y, value, user_data) bind(c)
    integer(c_int), value :: n
    real(c_double), value :: t
    real(c_double), intent(in) :: y(n)
    real(c_double), intent(out) :: value
    type(c_ptr), value :: user_data
    value = y(2) + 0.5_c_double
    y2_minus_half = KESTREL_CALLBACK_OK
  end function y2_minus_half

  ! Stops the program with the library's message when code is not KESTREL_OK.
  subroutine check(code)
    integer(c_int), intent(in) :: code
    if (code /= KESTREL_OK) then
      write (*, '(a)') kestrel_string(kestrel_last_error())
      error stop 1
    end if
  end subroutine check

end module stiff_events_problem

program stiff_events
  use, intrinsic :: iso_c_binding
  use kestrel
  use stiff_events_problem
  implicit none

  real(c_double), parameter :: pi = acos(-1.0_c_double)
  type(rates), target :: k = rates(-1.0e4_c_double, -1.0e2_c_double)
  type(c_ptr) :: solvers, it
  real(c_double) :: y0(2) = [1.0_c_double, 0.0_c_double]
  real(c_double) :: atol(2) = [1.0e-8_c_double, 1.0e-6_c_double], rtol(1) = [1.0e-6_c_double]
  real(c_double) :: times(8), y_out(2, 8), y(2), t, h, t0, t1, t_hit, y_hit(2), worst
  integer(c_size_t) :: written, hits, j, event, index
  integer(c_int) :: reason, i
  type(kestrel_statistics) :: stats

  call check(kestrel_solvers_from_exports(solvers, c_funloc(SROSN), c_funloc(SROSA), &
                                          c_null_funptr))
  call check(kestrel_integrator_new(it, solvers, KESTREL_METHOD_SROSN, 2, c_funloc(rhs), &
                                    c_funloc(jacobian), c_funloc(time_derivative), c_loc(k), &
                                    0.0_c_double, y0))
  call kestrel_solvers_free(solvers) ! the integrator holds them
  call check(kestrel_set_tolerance_vectors(it, atol, 2_c_size_t, rtol, 1_c_size_t))
  call check(kestrel_add_event(it, c_funloc(y1_zero), c_null_ptr, KESTREL_DIRECTION_FALLING, &
                               0, index))
  call check(kestrel_add_event(it, c_funloc(y2_minus_half), c_null_ptr, &
                               KESTREL_DIRECTION_FALLING, 1, index))

  ! Output times past the terminal event are not reached.
  times = [(0.5_c_double * i, i = 1, 8)]
  call check(kestrel_advance_to_times(it, times, 8_c_size_t, y_out, written))
  call check(kestrel_get_stop(it, reason, event))
  call check(kestrel_get_state(it, t, y, h))
  write (*, '(a, a, a, i0)') 'stopped: ', kestrel_string(kestrel_stop_message(it)), &
    ', event ', event

  worst = 0
  write (*, '(a)') '     t      y1                   y2'
  do j = 1, written
    write (*, '(f6.2, 2es21.12)') times(j), y_out(:, j)
    worst = max(worst, abs(y_out(1, j) - cos(times(j))), abs(y_out(2, j) - sin(times(j))))
  end do

  ! Dense output inside the last step, up to the event's zero.
  call check(kestrel_step_interval(it, t0, t1))
  call check(kestrel_dense(it, 0.5_c_double * (t0 + t1), y))
  write (*, '(a, f10.6, a, 2es21.12)') 'dense output at t = ', 0.5_c_double * (t0 + t1), &
    ':', y
  worst = max(worst, abs(y(1) - cos(0.5_c_double * (t0 + t1))), &
              abs(y(2) - sin(0.5_c_double * (t0 + t1))))

  call check(kestrel_event_hit_count(it, hits))
  do j = 0, hits - 1
    call check(kestrel_event_hit(it, j, event, t_hit, y_hit))
    write (*, '(a, i0, a, f14.10, a, 2f12.8, a)') 'event ', event, ' at t = ', t_hit, &
      '  (y = ', y_hit, ')'
  end do

  call check(kestrel_get_statistics(it, stats, c_sizeof(stats)))
  write (*, '(4(a, i0))') 'steps ', stats%accepted_steps, ', f ', stats%rhs_evaluations, &
    ', Jacobians ', stats%jacobian_evaluations, ', inversions ', stats%matrix_inversions
  write (*, '(a, es9.2)') 'largest error against the exact solution: ', worst
  call kestrel_integrator_free(it)

  ! The terminal zero of sin t + 1/2 at 7 pi / 6, after cos t's at pi / 2;
  ! errors of a few rtol over the run, and zeros located to the dense
  ! output's accuracy.
  if (reason /= KESTREL_STOP_EVENT .or. event /= 1 .or. hits /= 2 .or. written /= 7 &
      .or. abs(t - 7 * pi / 6) > 1.0e-7_c_double .or. worst > 1.0e-5_c_double) then
    write (*, '(a)') 'unexpected result'
    error stop 1
  end if
end program stiff_events
